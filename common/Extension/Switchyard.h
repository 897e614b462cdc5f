// Switchyard.h - CSwitchyard, the extension manager behind the exports of
// libSwitchyard.so (ISwitchyard.h has the contract for hosts and plug-ins).
//
// Construction scans the plug-in folder and loads every "*.zxm" library in
// the order the file system lists them; after that the registry and the
// factory list never change, so GetInterface takes no lock.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "IExtensionFactory.h"
#include "ISwitchyard.h"
#include "Ref.h"

class CSwitchyard final : public ISwitchyard {
public:
    CSwitchyard();
    // Releases every factory once, in load order. The libraries stay mapped.
    ~CSwitchyard();
    CSwitchyard(const CSwitchyard&) = delete;
    CSwitchyard& operator=(const CSwitchyard&) = delete;

    // Loads the plug-ins of `folder`, which must be `allowedFolder` (the
    // folder this library was loaded from). Everything skipped is told in the
    // debug output; nothing is thrown.
    void LoadFolder(const std::wstring& folder, const std::filesystem::path& allowedFolder);

    void GetInterface(const GUID& id, CExtUnknown** out) override;

    // Host paths of the candidates of a folder listing, in listing order:
    // every entry whose text after the last '.' (the whole name when it has
    // none) is "zxm", ignoring case.
    static std::vector<std::filesystem::path> FindCandidates(const std::filesystem::path& folder);
    static bool IsCandidateName(const std::wstring& name);

private:
    void LoadPlugin(const std::filesystem::path& path, const std::filesystem::path& folder);

    // Id text (GuidToString) -> the factory registered last for it; not owning.
    std::map<std::wstring, IExtensionFactory*> m_registry;
    // Load order; each entry owns the reference GetExtensionFactory handed over.
    std::vector<Ref<IExtensionFactory>> m_factories;
};
