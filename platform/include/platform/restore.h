// restore.h - System Restore of the machine prefix.
//
// A restore point is a snapshot of the prefix's three registry files
// (system.reg, user.reg, userdef.reg) and nothing else: files on the drives
// are not part of it. The snapshots and their index live in the folder
// "restorepoints" of the prefix, beside drive_c and outside every drive, with
// mode 0700:
//
//   restorepoints/index      the points: number, type, event, creation time,
//                            description, and each file's size and SHA-256
//   restorepoints/sequence   the last number handed out
//   restorepoints/RP<n>/     the snapshot files of point n
//
// Numbers grow and are never handed out twice, not even after a removal or a
// damaged index; a new point never takes the number of a point or a point
// folder there. Should the numbers run out (only a "sequence" written by
// another program gets there), the numbering goes on from the lowest free
// number. The index is replaced atomically (temporary file, fsync,
// rename) after each change.
//
// Damage is reported, never applied and never written over: an index that
// does not parse (or names a file other than the three hives) makes listing,
// removal and roll back answer ERROR_FILE_CORRUPT; the next new point keeps
// the damaged index aside ("index.damaged-<unix time>") and starts a fresh
// one. A snapshot file that is missing, of another size or another digest
// makes a roll back to that point answer ERROR_FILE_CORRUPT and change
// nothing. Each finding goes to platform/debug.h.
//
// A point holds the hives as Wine reads them, through a hive's symbolic
// link; the store's own folder and files (index, sequence, journal) are never
// made, read or written through a link, and the folder gets its mode through
// its open descriptor: a link in the folder's place is refused, and what it
// leads to stays as it was.
//
// Creating a point and rolling back go through the registry store
// (platform/registry.h WithHiveFiles): changed hives are written first and
// the files are read and replaced under the store's lock, so a point holds
// one consistent state; both answer ERROR_SHARING_VIOLATION while a Wine
// server holds the prefix. A roll back first makes a point of type RESTORE
// ("Undo") of the current state, then replaces the three files; the store
// then takes no more changes in this process (the machine is restarting).
//
// The restore point client library (SRCLIENT.DLL, built from this layer as
// libsrclient.so in the program folder) exports the two calls programs bind
// by name; its structures are declared here. Listing and roll back are calls
// of this layer (the SystemRestore class's properties and its Restore
// method).
//
// Thread-safe; points of one prefix are changed by one caller at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::restore {

// Restore point types.
constexpr DWORD APPLICATION_INSTALL = 0;
constexpr DWORD APPLICATION_UNINSTALL = 1;
constexpr DWORD RESTORE = 6; // made before a roll back, to undo it
constexpr DWORD CHECKPOINT = 7;
constexpr DWORD DEVICE_DRIVER_INSTALL = 10;
constexpr DWORD MODIFY_SETTINGS = 12;
constexpr DWORD CANCELLED_OPERATION = 13;
constexpr DWORD BACKUP_RECOVERY = 14;
constexpr DWORD MANUAL_CHECKPOINT = 16;
constexpr DWORD CRITICAL_UPDATE = 18;

// Event types.
constexpr DWORD BEGIN_SYSTEM_CHANGE = 100;
constexpr DWORD END_SYSTEM_CHANGE = 101;

// The description field holds 256 characters with its terminator.
constexpr std::size_t kDescriptionChars = 256;

// The client library's structures, packed to one byte as published.
#pragma pack(push, 1)
struct RESTOREPOINTINFOW {
    DWORD dwEventType;
    DWORD dwRestorePtType;
    std::int64_t llSequenceNumber;
    WCHAR szDescription[kDescriptionChars];
};
struct STATEMGRSTATUS {
    DWORD nStatus;
    std::int64_t llSequenceNumber;
};
#pragma pack(pop)

// The client library and its exports, bound by name.
inline constexpr wchar_t kClientLibrary[] = L"SRCLIENT.DLL";
inline constexpr char kSetRestorePointExport[] = "SRSetRestorePointW";
inline constexpr char kRemoveRestorePointExport[] = "SRRemoveRestorePoint";
using SetRestorePointFn = BOOL (*)(RESTOREPOINTINFOW* info, STATEMGRSTATUS* status);
using RemoveRestorePointFn = DWORD (*)(DWORD sequenceNumber);

// The text of the point a roll back makes first.
inline constexpr wchar_t kUndoDescription[] = L"Restore Operation";

// One point, as the SystemRestore class shows it.
struct RestorePoint {
    std::wstring description;
    DWORD sequenceNumber = 0;
    // UTC in the WMI date-time form, "yyyymmddHHMMSS.000000+000".
    std::wstring creationTime;
    DWORD restorePointType = 0;
    DWORD eventType = 0;
};

// The folder of the points of the prefix at `prefix`.
std::filesystem::path Folder(const std::filesystem::path& prefix);

// Starts a system change: makes point `type` with the description (cut to
// 255 characters) from the registry as it is now, event type
// BEGIN_SYSTEM_CHANGE. `*sequence` gets its number. ERROR_DISK_FULL, and no
// point, when its copies would leave its disk less room than the next write
// of the largest hive there needs (what Tavlo's start asks for).
// ERROR_STOPPED_ON_SYMLINK, and nothing made or changed, when the folder of
// the points is a symbolic link: the store never follows one there.
DWORD Begin(std::wstring_view description, DWORD type, DWORD* sequence);
// Ends the change of point `sequence`: event type END_SYSTEM_CHANGE, or with
// `type` CANCELLED_OPERATION the point is removed. ERROR_INVALID_DATA for a
// number the index does not hold.
DWORD End(DWORD sequence, DWORD type);
// Removes the point's entry, then its files. ERROR_INVALID_DATA for a number
// the index does not hold.
DWORD Remove(DWORD sequence);
// Appends every point in the order made. No folder (a link in its place
// included) or no index: none, and ERROR_SUCCESS.
DWORD List(std::vector<RestorePoint>* points);
// What a roll back that failed tells the user beyond its code.
struct RollBackFailure {
    // Whether a hive was replaced or its replacement begun: the roll back
    // is then finished at the next start (FinishRollBack). Otherwise no hive
    // changed and the Undo point it made is gone again.
    bool hivesChanged = false;
    // For a disk without room (ERROR_DISK_FULL): a folder of the disk that
    // lacked it, the bytes the roll back needs free there (while it runs: its
    // Undo point and the point's copies beside the hives; once it is done:
    // what it leaves and the room the next write of the registry needs), and
    // the bytes free there now.
    std::filesystem::path folder;
    std::uint64_t neededBytes = 0;
    std::uint64_t freeBytes = 0;
    // Where that disk holds the restore points: the points other than the
    // one rolled back to, in the order made, and the bytes the removal of
    // each frees.
    struct Removable {
        RestorePoint point;
        std::uint64_t bytes = 0;
    };
    std::vector<Removable> removable;
};

// Rolls the registry back to point `sequence` (see above). ERROR_INVALID_DATA
// for an unknown number. ERROR_DISK_FULL, and nothing changed, when a disk
// lacks the room the roll back takes or would leave less than the next write
// of the registry needs there (what Tavlo's start asks for). A hive that is a symbolic link is written
// through it: the file it leads to is replaced (the copy made beside that file) and the link stays; a link
// that leads to no plain file is refused (see hostfile::LinkTarget). A roll back that fails before it changed
// a hive takes back the Undo point it made; `failure` (may be null) says what the user needs to know.
DWORD RollBack(DWORD sequence, RollBackFailure* failure = nullptr);

// A roll back writes the point's files beside the hives, under names bearing
// Tavlo's mark (hostfile::kTemporaryMark), and a journal naming them before
// its first rename. At the next start this finishes a roll back that was cut
// short after its journal (every hive then holds the point), or removes the
// marked copies of one cut short before it (every hive as it was), and
// puts into `report` what it did for the user (empty when there was nothing
// to do). Call it before the hives are read. ERROR_SHARING_VIOLATION (nothing
// done) while a Wine server holds the prefix; ERROR_FILE_CORRUPT for a
// journal that does not parse (left in place).
// A roll back that went through leaves a note instead: the next call says
// which point the machine went back to and that an Undo point was made, once.
// `rolledBack` (may be null) is set when the registry now holds a point it did
// not hold when the last run last read it.
DWORD FinishRollBack(std::wstring* report, bool* rolledBack = nullptr);

} // namespace platform::restore
