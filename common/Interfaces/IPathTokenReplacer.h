// IPathTokenReplacer.h - turns the placeholders of malware definitions
// ("%appdata%", "%windir%", "%winsock0%" ...) into real folders and key paths
// for the user the engine works for.
//
// One object per extension manager. The engine host calls BuildTokenTable
// once, with the token of IAppPathManager::GetUserToken, right after it has
// chosen the user; from then on ReplaceTokens and GetTokenValue may be called
// from any thread (calls are serialised inside).
//
// Tokens match exactly (lower case as listed); unknown tokens and unfinished
// ones pass through unchanged, and replacements are not scanned again.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IPathTokenReplacer : public CExtUnknown {
public:
    // Resolves every token's folder for the token's user (null: the calling
    // process's user) and builds the table; a second call rebuilds it.
    virtual void BuildTokenTable(HANDLE userToken) = 0;
    // Replaces every known token in the text, in place. Before
    // BuildTokenTable the text is left unchanged.
    virtual void ReplaceTokens(std::wstring& text) = 0;
    // The system folder for CSIDL_SYSTEM (37); empty for any other value.
    virtual std::wstring GetTokenValue(int csidl) = 0;
};
