// SpecialistHelpers.cpp
#include "SpecialistHelpers.h"

#include "SysHelpers.h"
#include "platform/text.h"

namespace reg = platform::reg;

namespace specialists {

bool IsRegistryPathRedirected(const std::wstring& keyPath, reg::HKEY root)
{
    std::wstring path = platform::text::ToLower(keyPath);
    // Leading backslashes are dropped, all of them for a path made only of backslashes. Example:
    // "\SOFTWARE\X" under HKEY_LOCAL_MACHINE becomes "software\x" and counts as redirected.
    path.erase(0, path.find_first_not_of(L'\\') == std::wstring::npos ? path.size()
                                                                      : path.find_first_not_of(L'\\'));
    if (root == reg::HKEY_LOCAL_MACHINE && path.starts_with(L"software"))
        return true;
    if (root == reg::HKEY_CURRENT_USER && path.starts_with(L"software\\classes"))
        return true;
    // Under HKEY_USERS the first component is the user's key: "u\software\classes" matches,
    // "u\software" does not.
    if (root == reg::HKEY_USERS)
        return path.find(L"\\software\\classes") == path.find(L'\\');
    return false;
}

RedirectionOff::RedirectionOff()
{
    // Redirection is turned off only in a WOW64 process, and the destructor turns it back on only
    // if that switch succeeded.
    if (IsWow64())
        m_switched = DisableWow64FsRedirection() != 0;
}

RedirectionOff::~RedirectionOff()
{
    if (m_switched)
        EnableWow64FsRedirection();
}

std::wstring CatalogLibraryText(IRegistryValue* value)
{
    if (value->GetType() != REG_BINARY)
        return value->GetDataText();
    const BYTE* data = value->GetData();
    std::string narrow;
    // Binary data is taken byte by byte up to the first zero byte or the value's size. Example:
    // bytes 'a','b',0,'c' give "ab".
    for (DWORD i = 0; data && i < value->GetSize() && data[i] != 0; ++i)
        narrow.push_back(char(data[i]));
    return platform::text::FromAnsi(narrow);
}

} // namespace specialists
