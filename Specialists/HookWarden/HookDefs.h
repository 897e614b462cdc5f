// HookDefs.h - the registry places from which the system, the shell or the
// browser starts code, one definition per hook kind. Each finds the entries
// of its kind that start a given file (Check), removes or repairs one
// through the clean job's janitor (Clean), and tidies up after the clean
// (FinishClean: the Winsock catalogs are numbered again).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HookTraceResult.h"
#include "ICleanController.h"
#include "IFileEntry.h"
#include "IFileTraceResult.h"
#include "IJanitor.h"
#include "IPathTokenReplacer.h"
#include "IRegistryUtil.h"
#include "ISandBoxManager.h"
#include "IScanController.h"
#include "Ref.h"

using HookFindings = std::vector<Ref<CRegHookTraceResult>>;

// The specialist's side of a definition: numbers, caches and reports the
// hooks a definition found for a file.
class IRegHookDefTraceHandler {
public:
    virtual LONG HandleTraceResults(IScanController* controller, IFileEntry* file, IFileTraceResult* finding,
                                    HookFindings& hooks) = 0;

protected:
    ~IRegHookDefTraceHandler() = default;
};

class CRegHookDef {
public:
    CRegHookDef(LONG kind, IRegistryUtil* registry, IPathTokenReplacer* tokens,
                IRegHookDefTraceHandler* handler)
        : m_kind(kind), m_registry(registry), m_tokens(tokens), m_handler(handler)
    {
    }
    virtual ~CRegHookDef() = default;

    // Looks for hooks of this kind that start the file; what it finds goes
    // to the trace handler.
    void Check(IScanController* controller, IFileEntry* file, IFileTraceResult* finding);
    LONG GetKind() const { return m_kind; }
    virtual void SetupClean(ISandBoxManager*) {}
    // 1 when the hook is gone or repaired.
    virtual LONG Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
                       ISandBoxManager* sandbox, CRegHookTraceResult* hook) = 0;
    virtual void FinishClean(ISandBoxManager*) {}

protected:
    // The class's search passes for the file path.
    virtual void Search(const std::wstring& path, HookFindings& found) = 0;

    Ref<CRegHookTraceResult> NewFinding(const std::wstring& path, LONG view);
    // 1 when the text (a command line, a list piece) starts the file.
    bool TextNamesFile(std::wstring text, const std::wstring& path);
    // Each sub-key of the machine key whose value of that name starts the
    // file gives a finding for the whole sub-key.
    void SearchSubKeyValues(const std::wstring& keyPath, LONG view, const wchar_t* valueName,
                            const std::function<bool(IRegistryValue*)>& startsFile, const std::wstring& path,
                            HookFindings& found);
    // 1 when the class id's in-process server is the file.
    bool ClsidServerMatches(const std::wstring& path, const std::wstring& clsid, LONG view);

    LONG m_kind;
    IRegistryUtil* m_registry;
    IPathTokenReplacer* m_tokens;
    IRegHookDefTraceHandler* m_handler;
};

// Where a flagged definition looks.
struct HookPlace {
    bool currentUser = false;
    bool machine = false;
    std::wstring userSid;
};

class CSubKeyDef final : public CRegHookDef {
public:
    CSubKeyDef(HookPlace place, std::wstring keyPath, LONG kind, IRegistryUtil* registry,
               IPathTokenReplacer* tokens, IRegHookDefTraceHandler* handler)
        : CRegHookDef(kind, registry, tokens, handler), m_place(std::move(place)),
          m_keyPath(std::move(keyPath))
    {
    }
    LONG Clean(ICleanController*, IJanitor* janitor, IRegistryUtil* registry, ISandBoxManager*,
               CRegHookTraceResult* hook) override;

private:
    void Search(const std::wstring& path, HookFindings& found) override;

    HookPlace m_place;
    std::wstring m_keyPath;
};

// Values of fixed keys (`subKeys` false) or of their sub-keys (true).
class CSubValueDef : public CRegHookDef {
public:
    CSubValueDef(HookPlace place, std::vector<std::wstring> keyPaths, LONG matchMode, LONG kind,
                 IRegistryUtil* registry, IPathTokenReplacer* tokens, IRegHookDefTraceHandler* handler)
        : CRegHookDef(kind, registry, tokens, handler), m_place(std::move(place)),
          m_keyPaths(std::move(keyPaths)), m_matchMode(matchMode)
    {
    }
    LONG Clean(ICleanController*, IJanitor* janitor, IRegistryUtil* registry, ISandBoxManager*,
               CRegHookTraceResult* hook) override;

protected:
    void Search(const std::wstring& path, HookFindings& found) override;
    virtual bool SubKeys() const { return false; }
    void MatchValues(IRegistryKey* key, const std::wstring& path, LONG view, HookFindings& found);

    HookPlace m_place;
    std::vector<std::wstring> m_keyPaths;
    LONG m_matchMode;
};

class CSubSubValueDef final : public CSubValueDef {
public:
    using CSubValueDef::CSubValueDef;

protected:
    bool SubKeys() const override { return true; }
};

class CSubValueRevertDef final : public CRegHookDef {
public:
    CSubValueRevertDef(HookPlace place, std::wstring keyPath, std::wstring valueName, DWORD valueType,
                       std::wstring revertText, LONG kind, IRegistryUtil* registry,
                       IPathTokenReplacer* tokens, IRegHookDefTraceHandler* handler)
        : CRegHookDef(kind, registry, tokens, handler), m_place(std::move(place)),
          m_keyPath(std::move(keyPath)), m_valueName(std::move(valueName)), m_valueType(valueType),
          m_revertText(std::move(revertText))
    {
    }
    LONG Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
               ISandBoxManager* sandbox, CRegHookTraceResult* hook) override;

private:
    void Search(const std::wstring& path, HookFindings& found) override;

    HookPlace m_place;
    std::wstring m_keyPath;
    std::wstring m_valueName;
    DWORD m_valueType;
    std::wstring m_revertText;
};

class CWinLogonDef final : public CRegHookDef {
public:
    using CRegHookDef::CRegHookDef;
    LONG Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
               ISandBoxManager* sandbox, CRegHookTraceResult* hook) override;

private:
    void Search(const std::wstring& path, HookFindings& found) override;
};

class CServiceDef final : public CRegHookDef {
public:
    using CRegHookDef::CRegHookDef;
    LONG Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
               ISandBoxManager* sandbox, CRegHookTraceResult* hook) override;

    // The image path as a file path: variables expanded, quotes, "\??\" and
    // the system-root forms of the system folder resolved, arguments cut.
    std::wstring ServiceFilePath(std::wstring text);

private:
    void Search(const std::wstring& path, HookFindings& found) override;
};

class CWinsockDef final : public CRegHookDef {
public:
    using CRegHookDef::CRegHookDef;
    LONG Clean(ICleanController*, IJanitor* janitor, IRegistryUtil* registry, ISandBoxManager*,
               CRegHookTraceResult* hook) override;
    void FinishClean(ISandBoxManager*) override;

private:
    void Search(const std::wstring& path, HookFindings& found) override;
};

namespace hookwarden {

// The six run keys, in the order the run-key definition searches them.
std::vector<std::wstring> RunKeys();
// The seventeen definitions, in table order.
std::vector<std::unique_ptr<CRegHookDef>> BuildHookTable(IRegistryUtil* registry, IPathTokenReplacer* tokens,
                                                         IRegHookDefTraceHandler* handler,
                                                         const std::wstring& userSid,
                                                         const std::vector<std::wstring>& runKeys);

// The text a hook value names as its file (1 and the path) when it can be
// resolved on the disk; the bare names and unresolved texts give 0.
bool ResolveHookFilePath(std::wstring& text);
// Renumbers a Winsock catalog's entries 1..n in the process's view and
// records n. An entry is deleted only after its copy is complete.
void RenumberCatalog(const std::wstring& catalogPath);

} // namespace hookwarden
