// AppPathManager.cpp - paths by id, and the chosen user's token and folders.
#include "AppPathManager.h"

#include "platform/env.h"
#include "platform/security.h"

CAppPathManager::CAppPathManager() = default;

CAppPathManager::~CAppPathManager()
{
    if (m_userToken)
        platform::security::CloseToken(m_userToken);
}

void CAppPathManager::SetUserFromProcess(DWORD processId)
{
    // A second choice replaces the first; its token is not leaked.
    if (m_userToken) {
        platform::security::CloseToken(m_userToken);
        m_userToken = nullptr;
    }
    // Out of memory while reading the user: as if it could not be read.
    NoThrow([&] {
        HANDLE token = nullptr;
        if (platform::security::OpenProcessToken(processId, platform::security::TOKEN_QUERY, &token)) {
            m_userToken = token;
            std::wstring sid;
            if (platform::security::GetTokenUserSid(token, &sid))
                m_userSid = sid;
        }
    });
    SetPath(APP_PATH_USER_SID, m_userSid);
}

std::wstring CAppPathManager::GetFolderPath(int csidl)
{
    return NoThrow(std::wstring(), [&] {
        std::wstring path;
        if (FAILED(
                platform::security::FolderPath(csidl, m_userToken, platform::env::SHGFP_TYPE_CURRENT, path)))
            return std::wstring();
        return path;
    });
}

HANDLE CAppPathManager::GetUserToken()
{
    return m_userToken;
}

void CAppPathManager::SetPath(int id, const std::wstring& path)
{
    // Out of memory: the earlier text stays.
    NoThrow([&] { m_paths.insert_or_assign(id, path); });
}

std::wstring CAppPathManager::GetPath(int id)
{
    return NoThrow(std::wstring(), [&] {
        auto it = m_paths.find(id);
        return it == m_paths.end() ? std::wstring() : it->second;
    });
}
