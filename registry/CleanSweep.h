// CleanSweep.h - the deletions behind the registry fixes and the backups they
// leave: registry keys and values are written to a .reg backup before they
// are deleted, and a moved shortcut is listed in a .bak list before it moves.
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
// when it ends). The .reg files restore with RestoreRegBackup
// (RegistryFixImport.h), each into its own view.
//
// Results of the deletions (Win32 codes):
//   ERROR_SUCCESS          deleted (and backed up);
//   ERROR_FILE_NOT_FOUND   nothing of that name is there: nothing to delete;
//   anything else          nothing was deleted - the backup could not be
//                          written (the file's error), the data cannot be
//                          written as a .reg file (ERROR_NOT_SUPPORTED for a
//                          link key or a name with a line break), or the
//                          registry refused the deletion.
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
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "registry/RegistryFixBackup.h"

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

    // ---------------------------------------------------------- deletions

    // Deletes root\path with every subkey and value, in the 64-bit view when
    // is64Bit is set (else the process's own). Then each parent key the
    // deletion left without subkeys and values is deleted too, up to the
    // first component of `path`; parents that were empty before are not
    // touched, since the walk only begins after a key was really deleted.
    LONG DeleteRegistryKey(HKEY root, std::wstring_view path, bool is64Bit);
    // Deletes one value, then the parent keys it left empty, starting with
    // the value's own key.
    LONG DeleteRegistryValue(HKEY root, std::wstring_view keyPath, std::wstring_view valueName, bool is64Bit);
    // Moves a file into the set's backup folder under a new unique name and
    // lists it in the .bak list first.
    LONG MoveFileToBackup(std::wstring_view filePath);

    // The .reg text (sections beginning with a blank line) of a whole key
    // tree, as DeleteRegistryKey backs it up: the key's own line and values,
    // then each subkey's, depth first. ERROR_FILE_NOT_FOUND when the key is
    // not there; the codes above otherwise.
    static LONG ExportKeyTree(HKEY root, std::wstring_view path, bool is64Bit, std::u16string& text);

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

    CRegistryCleanerEngine* m_owner;

    mutable std::mutex m_lock;
    std::wstring m_dataFolder;
    std::wstring m_setBase; // "<folder>Backup\SorvaneBak_<time>", empty without a set
    CBackupTextFile m_reg32;
    CBackupTextFile m_reg64;
    CBackupTextFile m_bakList;
};
