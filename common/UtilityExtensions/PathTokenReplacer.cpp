// PathTokenReplacer.cpp - the token table and the replacing pass.
#include "PathTokenReplacer.h"

#include "platform/env.h"
#include "platform/security.h"
#include "platform/text.h"

namespace {

namespace env = platform::env;

enum class Source { Folder, Temp, Literal, Cookies };

struct TokenRow {
    const wchar_t* token;
    Source source;
    int csidl;
    const wchar_t* literal;
};

// In the order the table is built. The winsock, internet and run tokens stand
// for key paths below a hive that the definition names separately.
const TokenRow kTokens[] = {
    {L"%appdata%", Source::Folder, env::CSIDL_APPDATA, nullptr},
    {L"%appdata-allusers%", Source::Folder, env::CSIDL_COMMON_APPDATA, nullptr},
    {L"%autostart%", Source::Folder, env::CSIDL_STARTUP, nullptr},
    {L"%autostart-allusers%", Source::Folder, env::CSIDL_COMMON_STARTUP, nullptr},
    {L"%commonprogramfiles%", Source::Folder, env::CSIDL_PROGRAM_FILES_COMMON, nullptr},
    {L"%desktop%", Source::Folder, env::CSIDL_DESKTOPDIRECTORY, nullptr},
    {L"%desktop-allusers%", Source::Folder, env::CSIDL_COMMON_DESKTOPDIRECTORY, nullptr},
    {L"%favorites%", Source::Folder, env::CSIDL_FAVORITES, nullptr},
    {L"%favorites-allusers%", Source::Folder, env::CSIDL_COMMON_FAVORITES, nullptr},
    {L"%programfiles%", Source::Folder, env::CSIDL_PROGRAM_FILES, nullptr},
    {L"%startmenu%", Source::Folder, env::CSIDL_STARTMENU, nullptr},
    {L"%startmenu-allusers%", Source::Folder, env::CSIDL_COMMON_STARTMENU, nullptr},
    {L"%startupprograms%", Source::Folder, env::CSIDL_PROGRAMS, nullptr},
    {L"%startupprograms-allusers%", Source::Folder, env::CSIDL_COMMON_PROGRAMS, nullptr},
    {L"%system%", Source::Folder, env::CSIDL_SYSTEM, nullptr},
    {L"%temp%", Source::Temp, 0, nullptr},
    {L"%userprofile%", Source::Folder, env::CSIDL_PROFILE, nullptr},
    {L"%windir%", Source::Folder, env::CSIDL_WINDOWS, nullptr},
    {L"%winsock0%", Source::Literal, 0,
     L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries"},
    {L"%winsock1%", Source::Literal, 0,
     L"SYSTEM\\ControlSet001\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries"},
    {L"%winsock2%", Source::Literal, 0,
     L"SYSTEM\\ControlSet002\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries"},
    {L"%winsock3%", Source::Literal, 0,
     L"SYSTEM\\ControlSet003\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries"},
    {L"%internet0%", Source::Literal, 0, L"Software\\Microsoft\\Internet Explorer"},
    {L"%run%", Source::Literal, 0, L"Software\\Microsoft\\Windows\\Currentversion\\Run"},
    {L"%runservice%", Source::Literal, 0, L"Software\\Microsoft\\Windows\\Currentversion\\RunServices"},
    {L"%cookiesdir%", Source::Cookies, env::CSIDL_WINDOWS, nullptr},
    {L"%cookiesuserdir%", Source::Folder, env::CSIDL_COOKIES, nullptr},
};
static_assert(std::size(kTokens) == CPathTokenReplacer::kTokenCount);

// The folder as the token's user has it now; a folder the shell cannot
// resolve gives an empty text, and its token is added all the same.
std::wstring UserFolder(int csidl, HANDLE userToken)
{
    std::wstring path;
    if (FAILED(platform::security::FolderPath(csidl, userToken, env::SHGFP_TYPE_CURRENT, path)))
        path.clear();
    return path;
}

} // namespace

CPathTokenReplacer::CPathTokenReplacer() = default;

CPathTokenReplacer::~CPathTokenReplacer() = default;

void CPathTokenReplacer::BuildTokenTable(HANDLE userToken)
{
    // Out of memory: the earlier table (if any) stays in use.
    NoThrow([&] {
        auto machine = std::make_unique<DelimitingTextStateMachine>(L'%', kTokenCount);
        std::wstring systemFolder;
        for (const TokenRow& row : kTokens) {
            std::wstring value;
            switch (row.source) {
            case Source::Folder:
                value = UserFolder(row.csidl, userToken);
                break;
            case Source::Temp:
                // The engine process's own temporary folder, not the chosen user's.
                value = env::Expand(L"%temp%");
                break;
            case Source::Literal:
                value = row.literal;
                break;
            case Source::Cookies:
                value = platform::text::Format(L"%s\\Cookies", UserFolder(row.csidl, userToken).c_str());
                break;
            }
            if (row.source == Source::Folder && row.csidl == env::CSIDL_SYSTEM)
                systemFolder = value;
            machine->AddToken(row.token, value);
        }
        std::lock_guard lock(m_lock);
        m_machine = std::move(machine);
        m_systemFolder = std::move(systemFolder);
    });
}

void CPathTokenReplacer::ReplaceTokens(std::wstring& text)
{
    // Out of memory while growing the buffer: the text is left as the caller
    // passed it.
    NoThrow([&] {
        std::lock_guard lock(m_lock);
        if (m_machine)
            m_machine->Replace(text);
    });
}

std::wstring CPathTokenReplacer::GetTokenValue(int csidl)
{
    return NoThrow(std::wstring(), [&] {
        std::lock_guard lock(m_lock);
        return csidl == env::CSIDL_SYSTEM ? m_systemFolder : std::wstring();
    });
}
