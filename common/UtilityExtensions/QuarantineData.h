// QuarantineData.h - the items of a quarantine entry, one class per kind of
// recorded change (IQuarantineData.h has the contract).
//
// Each item holds its row id and the services it needs; its owning entry is
// not counted (the entry forgets itself in its items when it goes), but the
// quarantine manager is, so a restore still knows the archive folder.
#pragma once

#include "Ref.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IQuarantineData.h"
#include "IRegistryKey.h"
#include "IRegistryUtil.h"
#include "IRegistryValue.h"

#include "ISQLiteWrapper.h"
#include "IThreatSuppressionManager.h"

class CQuarantineEntry;
class CQuarantineManager;

class CQuarantineData : public RefCounted<IQuarantineData> {
public:
    void DeleteRow() override;

    LONG RowId() const { return m_rowId; }
    // The entry is going: the item no longer reports to it.
    void DetachFromEntry() { m_entry = nullptr; }
    // Restore for a clean that is taken back: the change is undone as
    // Restore does it, but the threat is not marked as one the user chose to
    // keep, so the next scan finds it again.
    LONG TakeBack();

protected:
    CQuarantineData(CQuarantineEntry* entry, LONG entryId, LONG rowId);
    virtual ~CQuarantineData();

    // The table of this kind's rows.
    virtual const wchar_t* Table() const = 0;

    CQuarantineManager* Manager() const { return m_manager.get(); }
    // Where a restore marks the threat as kept; null while taking back.
    IThreatSuppressionManager* Suppression() const { return m_takingBack ? nullptr : m_suppression.get(); }

    LONG m_entryId;
    LONG m_rowId;
    CQuarantineEntry* m_entry; // not counted

private:
    Ref<CQuarantineManager> m_manager;
    bool m_takingBack = false;

protected:
    Ref<ISQLiteWrapper> m_sql;
    Ref<IThreatSuppressionManager> m_suppression;
};

// File content in the archive, under the row id.
class CQuarantineFileData : public CQuarantineData {
public:
    CQuarantineFileData(CQuarantineEntry* entry, LONG entryId, LONG rowId, std::wstring path);
    // The item of an existing row; null when the row cannot be read.
    static CQuarantineFileData* Load(CQuarantineEntry* entry, LONG rowId);

    LONG Restore() override;
    LONG GetCategory() override { return QUARANTINE_CATEGORY_FILE; }
    LONG GetItemType() override { return QUARANTINE_ARCHIVED_FILE; }
    std::wstring GetDisplayText() override { return m_path; }

protected:
    const wchar_t* Table() const override { return L"quarantine_archiveFile"; }

private:
    std::wstring m_path;
};

class CQuarantineRenamedFileData : public CQuarantineData {
public:
    CQuarantineRenamedFileData(CQuarantineEntry* entry, LONG entryId, LONG rowId, std::wstring filePath,
                               std::wstring oldFilePath);
    static CQuarantineRenamedFileData* Load(CQuarantineEntry* entry, LONG rowId);

    LONG Restore() override;
    LONG GetCategory() override { return QUARANTINE_CATEGORY_FILE; }
    LONG GetItemType() override { return QUARANTINE_RENAMED_FILE; }
    std::wstring GetDisplayText() override { return m_oldFilePath; }

protected:
    const wchar_t* Table() const override { return L"quarantine_filerename"; }

private:
    std::wstring m_filePath;
    std::wstring m_oldFilePath;
};

class CQuarantineHostFileData : public CQuarantineData {
public:
    CQuarantineHostFileData(CQuarantineEntry* entry, LONG entryId, LONG rowId, std::wstring filePath,
                            std::wstring line);
    static CQuarantineHostFileData* Load(CQuarantineEntry* entry, LONG rowId);

    LONG Restore() override;
    LONG GetCategory() override { return QUARANTINE_CATEGORY_HOSTS; }
    LONG GetItemType() override { return QUARANTINE_HOSTS_LINE; }
    std::wstring GetDisplayText() override { return m_line; }

protected:
    const wchar_t* Table() const override { return L"quarantine_hostfile"; }

private:
    std::wstring m_filePath;
    std::wstring m_line;
};

// What the registry items share: the registry service (counted), the
// recorded action, and the key or value object the item owns one reference
// to (may be null).
template <typename Object> class CQuarantineRegistryData : public CQuarantineData {
public:
    LONG GetCategory() override { return QUARANTINE_CATEGORY_REGISTRY; }
    LONG GetItemType() override { return m_actionType; }

protected:
    CQuarantineRegistryData(CQuarantineEntry* entry, LONG entryId, LONG rowId, Object* object,
                            IRegistryUtil* registryUtil, LONG actionType)
        : CQuarantineData(entry, entryId, rowId), m_object(Ref<Object>::Adopt(object)),
          m_registryUtil(Ref<IRegistryUtil>::Share(registryUtil)), m_actionType(actionType)
    {
    }

    Ref<Object> m_object;
    Ref<IRegistryUtil> m_registryUtil;
    LONG m_actionType;
};

class CQuarantineRegistryKeyData : public CQuarantineRegistryData<IRegistryKey> {
public:
    // Takes over one reference to the key object (may be null).
    CQuarantineRegistryKeyData(CQuarantineEntry* entry, LONG entryId, LONG rowId, IRegistryKey* key,
                               IRegistryUtil* registryUtil, LONG actionType);
    static CQuarantineRegistryKeyData* Load(CQuarantineEntry* entry, LONG rowId, IRegistryUtil* registryUtil);

    LONG Restore() override;
    std::wstring GetDisplayText() override;

protected:
    const wchar_t* Table() const override { return L"quarantine_regKey"; }
};

class CQuarantineRegistryValueData : public CQuarantineRegistryData<IRegistryValue> {
public:
    // Takes over one reference to the value object (may be null).
    CQuarantineRegistryValueData(CQuarantineEntry* entry, LONG entryId, LONG rowId, IRegistryValue* value,
                                 IRegistryUtil* registryUtil, LONG actionType);
    static CQuarantineRegistryValueData* Load(CQuarantineEntry* entry, LONG rowId,
                                              IRegistryUtil* registryUtil);

    LONG Restore() override;
    std::wstring GetDisplayText() override;

protected:
    const wchar_t* Table() const override { return L"quarantine_regValue"; }
};

// Restore-side checks on paths read from the database.
namespace quarantine_paths {
// "X:\a\b" on a drive of the machine: no relative, UNC, device or stream
// form, no "." or ".." or empty component, no wildcard.
bool IsAbsoluteLocal(const std::wstring& path);
// No component from below the drive root to the path itself is a link;
// components that do not exist end the check. Every existing component but
// the last must be a folder.
bool NoLinkAlong(const std::wstring& path);
} // namespace quarantine_paths
