// StartupAdaptors.h - the engine's side of the startup manager and the
// browser-helper-object pages: each adaptor wraps the Utility extension's
// list (IStartupList, IBHOList) into entries, each with a file-information
// record of its file that the file cache completes in one look-up.
//
// An entry points into the item list the service handed out, so entries are
// used only until FreeEntries; GetEntries answers null while the previous
// entries are held.
#pragma once

#include "common/Interfaces/Ref.h"

#include <string>
#include <vector>

#include "IBHOList.h"
#include "IStartupList.h"
#include "MaintEngine/Services.h"

class ISwitchyard;
class CFileCacheManager;

// The file a command names: the command itself when a file is there, else
// the text between its first two double quotes, environment-expanded.
std::wstring ExtractFilePath(const std::wstring& command);

class CMaintStartupEntry final : public IStartupEntry {
public:
    CMaintStartupEntry(const StartupItemInfo* item, FileInfoRecord* record, IStartupList* service);
    ~CMaintStartupEntry() override;
    CMaintStartupEntry(const CMaintStartupEntry&) = delete;
    CMaintStartupEntry& operator=(const CMaintStartupEntry&) = delete;

    std::wstring GetCommand() override;
    DWORD GetRecommendation() override;
    DWORD GetState() override;
    DWORD SetState(DWORD state) override;
    DWORD Delete() override;

    // The command text of an item: its file, quoted when it holds a blank,
    // and its arguments.
    static std::wstring CommandOf(const StartupItemInfo& item);
    FileInfoRecord* Record() const { return m_record; }

private:
    const StartupItemInfo* m_item;
    FileInfoRecord* m_record;
    Ref<IStartupList> m_service;
    // What the item holds: as listed, then as each switch that took left it.
    DWORD m_state;
};

class CMaintBHOEntry final : public IBHOEntry {
public:
    CMaintBHOEntry(const BHOItemInfo* item, FileInfoRecord* record, IBHOList* service, std::wstring userSid);
    ~CMaintBHOEntry() override;
    CMaintBHOEntry(const CMaintBHOEntry&) = delete;
    CMaintBHOEntry& operator=(const CMaintBHOEntry&) = delete;

    std::wstring GetPath() override;
    DWORD GetRecommendation() override;
    DWORD GetState() override;
    DWORD SetState(DWORD state) override;

    FileInfoRecord* Record() const { return m_record; }

private:
    const BHOItemInfo* m_item;
    FileInfoRecord* m_record;
    Ref<IBHOList> m_service;
    std::wstring m_userSid;
    // What the object holds for the user: as listed, then as each switch
    // that took left it.
    DWORD m_state;
};

class CStartupListAdaptor final : public IStartupListAdaptor {
public:
    CStartupListAdaptor(ISwitchyard* extensions, CFileCacheManager* fileCache);
    ~CStartupListAdaptor() override;
    CStartupListAdaptor(const CStartupListAdaptor&) = delete;
    CStartupListAdaptor& operator=(const CStartupListAdaptor&) = delete;

    std::vector<IStartupEntry*>* GetEntries() override;
    DWORD FreeEntries(std::vector<IStartupEntry*>* entries) override;

private:
    ISwitchyard* m_extensions;
    Ref<IStartupList> m_service;
    CFileCacheManager* m_fileCache;
    StartupItemList* m_items = nullptr;
};

class CBHOAdaptor final : public IBHOAdaptor {
public:
    CBHOAdaptor(ISwitchyard* extensions, CFileCacheManager* fileCache);
    ~CBHOAdaptor() override;
    CBHOAdaptor(const CBHOAdaptor&) = delete;
    CBHOAdaptor& operator=(const CBHOAdaptor&) = delete;

    std::vector<IBHOEntry*>* GetEntries() override;
    DWORD FreeEntries(std::vector<IBHOEntry*>* entries) override;

private:
    ISwitchyard* m_extensions;
    Ref<IBHOList> m_service;
    CFileCacheManager* m_fileCache;
    BHOItemList* m_items = nullptr;
};
