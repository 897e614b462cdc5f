// AppPathManager.h - CAppPathManager, the engine's table of well-known folders
// and of the user it works for (IAppPathManager.h has the contract).
#pragma once

#include <map>
#include <string>

#include "ExtUnknownImpl.h"
#include "IAppPathManager.h"

class CAppPathManager : public CExtUnknownImpl<IAppPathManager, IID_IAppPathManager> {
public:
    CAppPathManager();

    void SetUserFromProcess(DWORD processId) override;
    std::wstring GetFolderPath(int csidl) override;
    HANDLE GetUserToken() override;
    void SetPath(int id, const std::wstring& path) override;
    std::wstring GetPath(int id) override;

private:
    ~CAppPathManager() override;

    std::map<int, std::wstring> m_paths;
    HANDLE m_userToken = nullptr;
    std::wstring m_userSid;
};
