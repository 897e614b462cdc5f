// PathTokenReplacer.h - CPathTokenReplacer, the placeholders of malware
// definitions turned into the chosen user's folders and key paths
// (IPathTokenReplacer.h has the contract).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "DelimitingTextStateMachine.h"
#include "ExtUnknownImpl.h"
#include "IPathTokenReplacer.h"

class CPathTokenReplacer : public CExtUnknownImpl<IPathTokenReplacer, IID_IPathTokenReplacer> {
public:
    CPathTokenReplacer();

    void BuildTokenTable(HANDLE userToken) override;
    void ReplaceTokens(std::wstring& text) override;
    std::wstring GetTokenValue(int csidl) override;

    static constexpr std::size_t kTokenCount = 27;

private:
    ~CPathTokenReplacer() override;

    // The specialists of concurrent jobs share this object, and the matcher
    // keeps its position and output buffer inside; one call at a time.
    std::mutex m_lock;
    std::unique_ptr<DelimitingTextStateMachine> m_machine;
    std::wstring m_systemFolder;
};
