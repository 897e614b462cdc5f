// LogEntries.h - the entries of the system-state logger's lists: a file
// (CLogFile), a registry hook with the file it starts (CLogRegHook) and a
// system setting (CLogSystemSetting). Each is filled once by its collector
// through the setters and only read afterwards.
#pragma once

#include <string>

#include "ICommonLogger.h"
#include "Ref.h"
#include "platform/registry.h"

namespace chronicle {

// "HKEY_LOCAL_MACHINE" for that root, empty for none, "HKEY_CURRENT_USER"
// for every other root: a user's part is read below HKEY_USERS and shown as
// the current user's.
std::wstring HiveName(platform::reg::HKEY root);

} // namespace chronicle

namespace chronicle {

// The file interface as a virtual base, so that a hook entry (a file too)
// holds one of it and the one count below serves both.
class ISharedLogFile : public virtual ILogFile {};

} // namespace chronicle

class CLogFile : public RefCounted<chronicle::ISharedLogFile> {
public:
    CLogFile() = default;

    std::wstring GetFullPath() override { return m_fullPath; }
    std::wstring GetMD5() override { return m_md5; }
    std::wstring GetUrl() override { return m_url; }
    DWORD GetFirst4Bytes() override { return m_first4; }
    DWORD GetAdler() override { return m_adler; }
    ULONGLONG GetFileSize() override { return m_size; }
    void SetFullPath(const std::wstring& path) { m_fullPath = path; }
    void SetMD5(const std::wstring& md5) { m_md5 = md5; }
    void SetUrl(const std::wstring& url) { m_url = url; }
    void SetFileData(DWORD first4, DWORD adler, ULONGLONG size)
    {
        m_first4 = first4;
        m_adler = adler;
        m_size = size;
    }

protected:
    ~CLogFile() override = default;

private:
    std::wstring m_fullPath;
    std::wstring m_md5;
    std::wstring m_url;
    DWORD m_first4 = 0;
    DWORD m_adler = 0;
    ULONGLONG m_size = 0;
};

class CLogRegHook : public CLogFile, public ILogRegHook {
public:
    explicit CLogRegHook(std::wstring category) : m_category(std::move(category)) {}

    std::wstring GetCategoryName() override { return m_category; }
    std::wstring GetClsid() override { return m_clsid; }
    std::wstring GetKeyPath() override { return m_keyPath; }
    std::wstring GetSubKey() override { return m_subKey; }
    std::wstring GetValueName() override { return m_valueName; }
    std::wstring GetMime() override { return m_mime; }
    std::wstring GetHiveName() override { return chronicle::HiveName(m_root); }

    void SetClsid(const std::wstring& clsid) { m_clsid = clsid; }
    void SetKeyPath(const std::wstring& path) { m_keyPath = path; }
    void SetSubKey(const std::wstring& path) { m_subKey = path; }
    void SetValueName(const std::wstring& name) { m_valueName = name; }
    void SetMime(const std::wstring& mime) { m_mime = mime; }
    void SetRoot(platform::reg::HKEY root) { m_root = root; }

private:
    ~CLogRegHook() override = default;

    std::wstring m_category;
    std::wstring m_clsid;
    std::wstring m_keyPath;
    std::wstring m_subKey;
    std::wstring m_mime;
    std::wstring m_valueName;
    platform::reg::HKEY m_root = nullptr;
};

class CLogSystemSetting : public RefCounted<ILogSystemSetting> {
public:
    explicit CLogSystemSetting(std::wstring category) : m_category(std::move(category)) {}

    std::wstring GetCategoryName() override { return m_category; }
    std::wstring GetKeyPath() override { return m_keyPath; }
    std::wstring GetValueName() override { return m_valueName; }
    std::wstring GetSetting() override { return m_setting; }
    std::wstring GetMimeType() override { return m_mimeType; }
    std::wstring GetUrl() override { return m_url; }
    std::wstring GetDisplayName() override { return m_displayName; }
    std::wstring GetHiveName() override { return chronicle::HiveName(m_root); }

    void SetKeyPath(const std::wstring& path) { m_keyPath = path; }
    void SetValueName(const std::wstring& name) { m_valueName = name; }
    void SetSetting(const std::wstring& setting) { m_setting = setting; }
    void SetMimeType(const std::wstring& mime) { m_mimeType = mime; }
    void SetDisplayName(const std::wstring& name) { m_displayName = name; }
    void SetRoot(platform::reg::HKEY root) { m_root = root; }

private:
    std::wstring m_category;
    std::wstring m_keyPath;
    std::wstring m_valueName;
    std::wstring m_setting;
    std::wstring m_mimeType;
    std::wstring m_url;
    std::wstring m_displayName;
    platform::reg::HKEY m_root = nullptr;
};
