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
    try {
        HANDLE token = nullptr;
        if (platform::security::OpenProcessToken(processId, platform::security::TOKEN_QUERY, &token)) {
            m_userToken = token;
            std::wstring sid;
            if (platform::security::GetTokenUserSid(token, &sid))
                m_userSid = sid;
        }
    } catch (...) {
        // Out of memory while reading the user: as if it could not be read.
    }
    SetPath(APP_PATH_USER_SID, m_userSid);
}

std::wstring CAppPathManager::GetFolderPath(int csidl)
{
    try {
        std::wstring path;
        if (FAILED(
                platform::security::FolderPath(csidl, m_userToken, platform::env::SHGFP_TYPE_CURRENT, path)))
            return {};
        return path;
    } catch (...) {
        return {};
    }
}

HANDLE CAppPathManager::GetUserToken()
{
    return m_userToken;
}

void CAppPathManager::SetPath(int id, const std::wstring& path)
{
    try {
        m_paths.insert_or_assign(id, path);
    } catch (...) {
        // Out of memory: the earlier text stays.
    }
}

std::wstring CAppPathManager::GetPath(int id)
{
    try {
        auto it = m_paths.find(id);
        return it == m_paths.end() ? std::wstring() : it->second;
    } catch (...) {
        return {};
    }
}
