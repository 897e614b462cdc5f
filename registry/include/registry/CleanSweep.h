// CleanSweep.h - the deletions behind the registry fixes and the backups they
// leave: registry keys and values are written to a .reg backup before their
// deletion reaches the hive's file, and a moved shortcut is listed in a .bak
// list before it moves.
//
// Backup set. The files of one run of fixes share a time stamp:
//   <program folder>Backup\SorvaneBak_<Month>_<dd>_<yy>_<HH>_<MM>_<SS>.reg
//       what was deleted in the 32-bit registry view;
//   ...same name....64Bit.reg   what was deleted in the 64-bit view;
//   ...same name...\           the folder the moved shortcuts go to;
//   ...same name....bak        its list: "shortcut path,moved-to path" lines.
// Each file is made on its first use, so a set leaves only the files it
// needs; a name already taken gets "_2", "_3" ... after the time. A set is
// begun by the first deletion that needs one and lasts until EndBackupSet
// (the registry module ends it when the next scan is done; the fix-all run
// when it ends). Every key line names the key where the view it lives in
// keeps it (a 32-bit key below Wow6432Node), so a plain import of each file
// puts every key back in its place. The files are whole at every moment
// (CBackupTextFile); the .reg files restore with RestoreRegBackup
// (RegistryFixImport.h), each into its own view.
//
// Batches. Registry deletions are made between BeginBatch and CommitBatch:
// in the registry's memory only (the batch holds the hive writes), each
// kept with the text that restores it. CommitBatch writes that text into the
// set's backups, then each changed hive once; whatever did not reach its
// hive's file is put back in memory and its backup text taken back out, so
// every item's outcome is what the files hold afterwards. A process killed
// at any moment leaves the old hives or the new ones, and the backups hold
// everything the new ones lack.
//
// Results of the deletions (Win32 codes):
//   ERROR_SUCCESS          deleted (in memory, until the batch is committed);
//   ERROR_FILE_NOT_FOUND   nothing of that name is there: nothing to delete;
//   anything else          nothing was deleted - the data cannot be written
//                          as a .reg file (ERROR_NOT_SUPPORTED for a link key
//                          or a name with a line break), no batch is open
//                          (ERROR_INVALID_FUNCTION), or the registry refused.
//
// Parent keys. A deletion that leaves its parent without subkeys and values
// deletes the parent too, and so on upwards, but never a key the machine's
// own set-up makes (IsMachineSetupKey): a category's collection such as
// CLSID, Uninstall or Run stays, empty or not, as do the keys a fresh prefix
// holds empty.
//
// HKEY_CLASSES_ROOT is the merged view of the user's and the machine's
// classes. A key or value deleted through it is looked for in both and each
// copy is backed up under its own root (HKEY_CURRENT_USER\Software\Classes\..,
// HKEY_LOCAL_MACHINE\Software\Classes\..) and deleted, so the merged view
// loses it and the backup puts each copy back where it was.
//
// Threads: the deletions run on one thread at a time (the clean thread or the
// fix-all run); the set's paths are guarded by a lock of their own.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/RegBackup.h"
#include "platform/registry.h"

class CRegistryCleanerEngine;

class CCleanSweep {
public:
    using HKEY = platform::reg::HKEY;

    // `owner`: the engine whose repeat-detection list learns of the empty
    // parent keys a deletion removes (null: none).
    explicit CCleanSweep(CRegistryCleanerEngine* owner = nullptr);
    virtual ~CCleanSweep();
    CCleanSweep(const CCleanSweep&) = delete;
    CCleanSweep& operator=(const CCleanSweep&) = delete;

    // The machine's data folder, which holds "Backup\" (made on first use;
    // a trailing backslash is added). Default: the running program's folder.
    void SetDataFolder(std::wstring folder);
    std::wstring DataFolder() const;

    // ------------------------------------------------------- backup sets

    // Ends a set that is open and begins a new one with the current time.
    void BeginBackupSet();
    // Closes the set's files; the next deletion begins a new set.
    void EndBackupSet();
    bool InBackupSet() const;
    // The set's file names (empty without a set) and whether each was made.
    std::wstring RegBackupPath(bool is64Bit) const;
    std::wstring BakListPath() const;
    std::wstring BackupFolder() const;
    bool RegBackupCreated(bool is64Bit) const;
    bool BakListCreated() const;

    // ------------------------------------------------------------ batches

    // Opens a batch: the hive writes wait for CommitBatch.
    void BeginBatch();
    bool InBatch() const { return m_hold.has_value(); }
    // The deletions from here on belong to the next item of the batch (items
    // are numbered from 0 in the order of these calls).
    void BeginItem();
    // Puts back what the current item deleted: it failed half-way and is to
    // leave the machine as it was.
    void PutBackItem();
    struct ItemOutcome {
        LONG code = LONG(ERROR_SUCCESS);
        std::wstring reason; // for the user, when the batch's writing failed
    };
    // Writes the backups of what the batch deleted (whole and synced), then
    // each changed hive once, and closes the batch. `outcomes` gets one entry
    // per item: ERROR_SUCCESS when everything it deleted is gone from the
    // hive's file (an item that deleted nothing or only moved a file
    // included), else the code of the write that failed with a sentence
    // naming the folder and the cause - what it deleted is then back.
    // Empty parents removed for an item that succeeded are added to the
    // owner's repeat-detection list.
    void CommitBatch(std::vector<ItemOutcome>& outcomes);
    // Closes an open batch without writing: everything it deleted is put
    // back (a batch cut short by an error; the destructor does it too).
    void AbandonBatch();

    // ---------------------------------------------------------- deletions

    // Deletes root\path with every subkey and value, in the 64-bit view when
    // is64Bit is set (else the process's own). Then each parent key the
    // deletion left without subkeys and values is deleted too, up to the
    // first component of `path` or the first key of the machine's set-up;
    // parents that were empty before are not touched, since the walk only
    // begins after a key was really deleted. Inside a batch only.
    LONG DeleteRegistryKey(HKEY root, std::wstring_view path, bool is64Bit);
    // Deletes one value, then the parent keys it left empty, starting with
    // the value's own key.
    LONG DeleteRegistryValue(HKEY root, std::wstring_view keyPath, std::wstring_view valueName, bool is64Bit);
    // Moves a file into the set's backup folder under a new unique name and
    // lists it in the .bak list first (a move is not held back by a batch).
    LONG MoveFileToBackup(std::wstring_view filePath);

    // The .reg text (sections beginning with a blank line) of a whole key
    // tree, as DeleteRegistryKey backs it up: the key's own line and values,
    // then each subkey's, depth first. ERROR_FILE_NOT_FOUND when the key is
    // not there; the codes above otherwise.
    static LONG ExportKeyTree(HKEY root, std::wstring_view path, bool is64Bit, std::u16string& text);

    // Whether the key is one the machine's own set-up makes: a category's
    // collection (CLSID, Uninstall, App Paths, Run ... in either view), a
    // key a fresh prefix holds with no value below it, a hive's top key.
    // `path` below `root` as seen in `view`.
    static bool IsMachineSetupKey(HKEY root, const std::wstring& path, REGSAM view);

    // ------------------------------------------------ utility operations
    //
    // Drive, file, security and settings helpers of the cleaner. Each
    // reports failure only through its result.

    // Overwrites every whole 1024-byte block of a file twice per pass (two
    // random byte patterns), in place, then deletes it; a last partial block
    // is left as it is. A link is never written through; a file error leaves
    // the file where it is. `redirection`: with file-system redirection off.
    bool ShredFile(std::wstring_view path, int passes, bool redirection);
    // Shreds every file (no folders) directly in `folder`, one pass each.
    void ShredFolder(std::wstring_view folder, bool redirection);
    ULONGLONG BytesShredded() const { return m_bytesShredded; }
    DWORD FilesShredded() const { return m_filesShredded; }

    // Makes BUILTIN\Administrators the key's owner and gives the group full
    // access. The machine's registry keeps no key security: the privileges
    // are enabled and disabled again, and the result is false with
    // ERROR_NOT_SUPPORTED.
    static bool TakeKeyOwnership(HKEY root, std::wstring_view path, bool is64Bit);
    // Enables or disables a privilege of the process token.
    static bool EnablePrivilege(std::wstring_view name, bool enable);
    // The token user's SID in its binary form.
    static bool GetProcessUserSid(std::vector<BYTE>& sid);
    // "S-1-<last byte of the authority>-<sub-authority>-..."; empty for bytes
    // that are no SID.
    static std::wstring SidToText(const std::vector<BYTE>& sid);
    // The binary form of a SID text ("S-1-5-32-544"); empty when it is none.
    static std::vector<BYTE> SidFromText(std::wstring_view text);
    // The key's DACL (ERROR_NOT_SUPPORTED here: the registry keeps none).
    static bool GetKeyDacl(HKEY root, std::wstring_view path, std::vector<BYTE>& descriptor);
    // A self-relative security descriptor whose DACL allows 0xF003F,
    // inherited by objects and containers, to `sid` and then LocalSystem.
    static std::vector<BYTE> BuildKeyDacl(const std::vector<BYTE>& sid);
    // Sets a key's DACL (ERROR_NOT_SUPPORTED here); false for a missing key.
    static bool SetKeyDacl(HKEY root, std::wstring_view path, const std::vector<BYTE>& descriptor,
                           bool recurse);

    static bool CanOpenForRead(std::wstring_view path);
    static std::wstring AddTrailingBackslash(std::wstring path);
    static bool IsWindows2000OrLater();
    static bool IsWindowsNT4OrEarlier();
    // The code that ended the enumeration of the Start menu's MenuOrder.
    static LONG EnumMenuOrderPrograms();
    // "%.2f MB" from 1048576 bytes on, else "%.2f KB".
    static std::wstring FormatSizeText(ULONGLONG bytes);
    // A string value (at most 1024 bytes of it), empty when it can't be read.
    static std::wstring ReadRegistryString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                                           bool is64Bit);
    // The predefined root a path begins with and the rest of the path; a
    // null root for any other first component.
    static HKEY SplitRootKey(std::wstring_view path, std::wstring& rest);
    // Deletes a folder with everything in it (links are removed, never
    // followed); false when it is no folder or something stays.
    static bool DeleteFolderTree(std::wstring_view path);
    // The program's path, or its folder with a trailing backslash.
    static std::wstring GetProgramFolder(bool full);
    // Appends the text's bytes (UTF-8) to "Config.ini" in the data folder.
    bool AppendToConfigIni(std::string_view text);

private:
    struct Location {
        HKEY root;
        std::wstring base; // part of the path no deletion climbs into
        std::wstring rest; // the path as the fix named it
        std::wstring Full() const;
    };

    static std::vector<Location> Locate(HKEY root, std::wstring_view path, REGSAM view);
    void EnsureBackupSet();
    CBackupTextFile& RegBackup(bool is64Bit) { return is64Bit ? m_reg64 : m_reg32; }
    void DeleteEmptyParentKeys(HKEY logicalRoot, const Location& at, bool startAtKey, bool is64Bit);

    // What one deletion of the open batch took.
    struct Taken {
        std::size_t item;
        bool is64Bit;
        int hive;             // the hive file that keeps it (HiveOf), -1 when none is known
        std::u16string text;  // the .reg sections that restore it
        std::wstring emptied; // an empty parent: its key text for the repeat-detection list
    };
    void Take(const Location& at, bool is64Bit, std::u16string text, std::wstring emptied = {});
    // Puts the takes back in memory, last first, and forgets them.
    void PutBack(std::vector<Taken>& takes);
    static int HiveOf(const Location& at);
    // Makes `folder` (the Backup folder or a set's folder below it) inside
    // the data folder; ERROR_SUCCESS or the Win32 code of why not
    // (ERROR_STOPPED_ON_SYMLINK for a link on the way).
    LONG MakeBackupFolder(const std::wstring& folder) const;
    std::wstring BackupFailure(LONG code) const;

    CRegistryCleanerEngine* m_owner;

    std::optional<platform::reg::BatchScope> m_hold;
    std::vector<Taken> m_taken;
    std::size_t m_items = 0;

    mutable std::mutex m_lock;
    std::wstring m_dataFolder;
    std::wstring m_setBase; // "<folder>Backup\SorvaneBak_<time>", empty without a set
    CBackupTextFile m_reg32;
    CBackupTextFile m_reg64;
    CBackupTextFile m_bakList;

    ULONGLONG m_bytesShredded = 0;
    DWORD m_filesShredded = 0;
};
