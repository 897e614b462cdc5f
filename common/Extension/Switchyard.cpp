// Switchyard.cpp - finding, loading and registering the plug-ins of the
// program folder, and answering requests by interface id.
//
// Only the folder this library itself was loaded from is searched: that is
// the program folder, which only an administrator can write, so nothing
// placed elsewhere is ever run. A library that cannot be loaded, lacks the
// entry point, returns no factory or throws is skipped with a line in the
// debug output; no exception leaves this file.
#include "Switchyard.h"

#include <algorithm>

#include "SysHelpers.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/library.h"
#include "platform/text.h"

namespace {

std::wstring Wide(const std::filesystem::path& path)
{
    return platform::text::FromUtf8(path.string());
}

void Skip(const std::filesystem::path& path, const wchar_t* why)
{
    platform::debug::OutputF(L"Switchyard: skipped %s: %s", Wide(path).c_str(), why);
}

std::wstring WithoutTrailingSeparators(std::wstring text)
{
    std::replace(text.begin(), text.end(), L'/', L'\\');
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    return text;
}

// Whether the folder text a host passes names `folder` (a host path): as a
// host path, or in the Windows forms the layer gives that folder (through
// the prefix's drive table, or as the Z: path the program's own module name
// uses). Other spellings are refused rather than resolved, which keeps the
// prefix's registry out of this library.
bool NamesFolder(const std::wstring& text, const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!text.empty() && text[0] == L'/')
        return std::filesystem::equivalent(platform::text::ToUtf8(text), folder, ec);
    const std::wstring given = WithoutTrailingSeparators(text);
    std::wstring zPath = L"Z:" + Wide(folder.lexically_normal());
    for (const std::wstring& form : {platform::fs::ToWindowsPath(folder), zPath}) {
        if (!form.empty() && platform::text::EqualsNoCase(given, WithoutTrailingSeparators(form)))
            return true;
    }
    return false;
}

// Lets go of a plug-in's factory; false when its Release threw (the
// reference counts as given up either way).
bool ReleasedQuietly(Ref<IExtensionFactory>& factory)
{
    return NoThrow([&] { factory.reset(); });
}

} // namespace

CSwitchyard::CSwitchyard() = default;

CSwitchyard::~CSwitchyard()
{
    for (Ref<IExtensionFactory>& factory : m_factories)
        if (!ReleasedQuietly(factory))
            platform::debug::Output(L"Switchyard: a plug-in factory threw while being released");
    m_factories.clear();
    m_registry.clear();
}

bool CSwitchyard::IsCandidateName(const std::wstring& name)
{
    std::size_t dot = name.rfind(L'.');
    std::wstring_view extension =
        dot == std::wstring::npos ? std::wstring_view(name) : std::wstring_view(name).substr(dot + 1);
    return platform::text::EqualsNoCase(extension, L"zxm");
}

std::vector<std::filesystem::path> CSwitchyard::FindCandidates(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // A folder that cannot be listed yields no files.
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& entry = it->path();
        if (IsCandidateName(platform::text::FromUtf8(entry.filename().string())))
            candidates.push_back(entry);
    }
    return candidates;
}

void CSwitchyard::LoadFolder(const std::wstring& folder, const std::filesystem::path& allowedFolder)
{
    if (allowedFolder.empty() || !NamesFolder(folder, allowedFolder)) {
        platform::debug::OutputF(L"Switchyard: %s is not the program folder %s; no plug-in loaded",
                                 folder.c_str(), Wide(allowedFolder).c_str());
        return;
    }
    for (const std::filesystem::path& candidate : FindCandidates(allowedFolder))
        LoadPlugin(candidate, allowedFolder);
}

void CSwitchyard::LoadPlugin(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        Skip(path, L"the file is gone");
        return;
    }
    // A link in the program folder must not bring in a library from elsewhere.
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::equivalent(target.parent_path(), folder, ec)) {
        Skip(path, L"it leads out of the program folder");
        return;
    }
    // Modules are never unloaded: objects handed out stay callable for the
    // life of the process, whoever releases them last.
    platform::lib::HMODULE module = platform::lib::LoadLibrary(Wide(path));
    if (!module) {
        platform::debug::OutputF(L"Switchyard: skipped %s: it cannot be loaded (error %u)",
                                 Wide(path).c_str(), platform::GetLastError());
        return;
    }
    auto getFactory = reinterpret_cast<PFN_GetExtensionFactory>(
        platform::lib::GetProcAddress(module, "GetExtensionFactory"));
    if (!getFactory) {
        Skip(path, L"it has no GetExtensionFactory entry point");
        return;
    }

    m_factories.reserve(m_factories.size() + 1);
    Ref<IExtensionFactory> factory;
    if (!NoThrow([&] { factory = Ref<IExtensionFactory>::Adopt(getFactory(this)); })) {
        Skip(path, L"its GetExtensionFactory threw");
        return;
    }
    if (!factory) {
        Skip(path, L"it returned no factory");
        return;
    }

    ExtensionIdList* ids = nullptr;
    if (!NoThrow([&] { factory->GetInterfaceIds(&ids); })) {
        Skip(path, L"its factory threw while listing its interface ids");
        ReleasedQuietly(factory);
        return;
    }
    // Listed first (room was reserved, so this cannot fail): the manager owns
    // the factory's reference from here on, whatever happens below. A factory
    // that lists no ids stays listed and is released with the others.
    IExtensionFactory* const registered = factory.get();
    m_factories.push_back(std::move(factory));
    if (!ids)
        return;
    // A later plug-in that serves the same id takes it over.
    if (!NoThrow([&] {
            for (const GUID& id : *ids)
                m_registry.insert_or_assign(GuidToString(id), registered);
        }))
        platform::debug::OutputF(L"Switchyard: %s: out of memory while registering its ids",
                                 Wide(path).c_str());
    if (!NoThrow([&] { registered->FreeInterfaceIds(ids); }))
        platform::debug::OutputF(L"Switchyard: %s threw while freeing its id list", Wide(path).c_str());
}

void CSwitchyard::GetInterface(const GUID& id, CExtUnknown** out)
{
    if (!out)
        return;
    *out = nullptr;
    const bool answered = NoThrow([&] {
        auto it = m_registry.find(GuidToString(id));
        if (it != m_registry.end() && it->second)
            *out = it->second->CreateInstance(id);
    });
    if (!answered) {
        *out = nullptr;
        platform::debug::Output(L"Switchyard: a plug-in factory threw while creating an object");
    }
}
