// IAppPathManager.h - the engine's table of well-known folders and the user on
// whose behalf the engine works.
//
// One object per extension manager. The engine host fills it once at its
// initialisation (SetUserFromProcess, then SetPath 1, 3, 2) before any other
// thread reads it; afterwards it is only read, so it takes no lock.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

// Path ids.
enum : int {
    APP_PATH_USER_SID = 0,  // SID text of the chosen user (set by SetUserFromProcess)
    APP_PATH_DATA = 1,      // engine data folder: quarantine, ignore and statistics data
    APP_PATH_PROGRAM = 2,   // folder of the main program
    APP_PATH_DATA_COPY = 3, // the same folder as 1; the definitions database lives there
};

class IAppPathManager : public CExtUnknown {
public:
    // Chooses the user who owns the process: keeps that user's access token
    // and stores the user's SID text under APP_PATH_USER_SID. When the
    // process or its user cannot be read, the token stays unset and the
    // earlier SID text (empty at first) is stored again.
    virtual void SetUserFromProcess(DWORD processId) = 0;
    // The shell folder of the CSIDL for the chosen user (the calling
    // process's user before SetUserFromProcess), at its current location;
    // empty when the shell cannot resolve it.
    virtual std::wstring GetFolderPath(int csidl) = 0;
    // The kept token (null before SetUserFromProcess). It stays owned by the
    // manager: callers never close it.
    virtual HANDLE GetUserToken() = 0;
    virtual void SetPath(int id, const std::wstring& path) = 0;
    // The text stored under the id; empty when the id was never set.
    virtual std::wstring GetPath(int id) = 0;
};
