// EngineLogger.cpp - the technical-support package.
#include "maintenance/EngineLogger.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <pugixml.hpp>

#include "ICommonLogger.h"
#include "MaintEngine/Receivers.h"
#include "common/LogXmlTree.h"
#include "common/SafeStore.h"
#include "common/SysHelpers.h"
#include "maintenance/ScanModules.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace fs = platform::fs;
using logxml::Element;

namespace {

// A whole file of the data folder; false when it is missing or unreadable.
bool ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    HANDLE file = fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char buffer[64 * 1024];
    DWORD read = 0;
    bool ok = true;
    while ((ok = fs::ReadFile(file, buffer, sizeof buffer, &read) != FALSE) && read > 0)
        bytes.append(buffer, read);
    fs::CloseHandle(file);
    return ok;
}

// Deeper than any registry Windows holds (512 levels), with the log's own
// elements around it. A log nested deeper is embedded as text: each level
// of elements is indented by one more tab, so its elements would make the
// package grow with the square of its depth.
constexpr int kDeepestEmbedded = 1024;

// How deep the document's elements nest (its top element is at 1).
int NestingDepth(pugi::xml_document& document)
{
    struct Deepest : pugi::xml_tree_walker {
        int deepest = 0;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element)
                deepest = std::max(deepest, depth() + 1);
            return true;
        }
    } walker;
    document.traverse(walker);
    return walker.deepest;
}

// The elements of a parsed registry log, names and texts escaped again. The
// elements open on the way down are kept on a list of the copy's own, not on
// the stack.
void CopyParsed(const pugi::xml_node& from, Element& to)
{
    struct Open {
        Element* into;
        pugi::xml_node next; // the next child to copy
        std::wstring text;
    };
    std::vector<Open> open;
    auto enter = [&](const pugi::xml_node& node, Element& into) {
        for (pugi::xml_attribute attribute : node.attributes())
            into.Attr(logxml::ElementName(platform::text::FromUtf8(attribute.name())),
                      platform::text::FromUtf8(attribute.value()));
        open.push_back({&into, node.first_child(), {}});
    };
    enter(from, to);
    while (!open.empty()) {
        Open& element = open.back();
        if (!element.next) {
            if (!element.text.empty())
                element.into->SetText(element.text);
            open.pop_back();
            continue;
        }
        const pugi::xml_node child = element.next;
        element.next = child.next_sibling();
        if (child.type() == pugi::node_element)
            enter(child, element.into->Add(logxml::ElementName(platform::text::FromUtf8(child.name()))));
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            element.text += platform::text::FromUtf8(child.value());
    }
}

// The registry log: its elements when it is a well-formed document, else
// its text as data.
void EmbedRegistryLog(Element& parent, const std::wstring& log)
{
    if (log.empty())
        return;
    pugi::xml_document document;
    const std::string bytes = platform::text::ToUtf8(log);
    if (document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8) &&
        document.document_element()) {
        if (const int depth = NestingDepth(document); depth > kDeepestEmbedded) {
            platform::debug::OutputF(L"Support log: the registry log nests %d elements deep; written as text",
                                     depth);
            parent.SetText(log);
            return;
        }
        for (pugi::xml_node child : document.children())
            if (child.type() == pugi::node_element)
                CopyParsed(child, parent.Add(logxml::ElementName(platform::text::FromUtf8(child.name()))));
        return;
    }
    platform::debug::Output(L"Support log: the registry log is not well-formed; written as text");
    parent.SetText(log);
}

bool AddBuffer(zip_t* archive, const char* name, const std::string& bytes)
{
    // An empty entry has no buffer: libzip frees only the data it keeps.
    void* copy = nullptr;
    if (!bytes.empty()) {
        copy = std::malloc(bytes.size());
        if (!copy)
            return false;
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), copy != nullptr ? 1 : 0);
    if (!source) {
        std::free(copy);
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) == 0;
}

} // namespace

CEngineLogger::CEngineLogger(IRegistryModule* registry, CExtUnknown* commonLogger, const EngineConfig* config)
    : m_registry(Ref<IRegistryModule>::Share(registry)),
      m_commonLogger(Ref<CExtUnknown>::Share(commonLogger)), m_config(config)
{
}

CEngineLogger::~CEngineLogger()
{
    WaitForSaves();
}

void CEngineLogger::AddInfo(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    std::lock_guard lock(m_mutex);
    m_sections[section].emplace_back(key, value);
}

void CEngineLogger::AddResultNode(std::unique_ptr<LogResultNode> node)
{
    if (!node)
        return;
    std::lock_guard lock(m_mutex);
    m_nodes.push_back(std::move(node));
}

std::string CEngineLogger::BuildDocument()
{
    Element root(L"Support_Log");
    std::vector<std::unique_ptr<LogResultNode>> nodes;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, pairs] : m_sections) {
            Element& section = root.Add(logxml::ElementName(name));
            for (const auto& [key, value] : pairs)
                section.Attr(logxml::ElementName(key), value);
        }
        // The package covers the cleans since the previous one.
        nodes.swap(m_nodes);
    }

    Element& common = root.Add(L"common_logging");
    if (auto* logger = static_cast<ICommonLogger*>(m_commonLogger.get())) {
        const std::wstring user = GetCurrentUserSid();
        logxml::RegHooks(common, logger, user);
        logxml::Processes(common, logger);
        logxml::ScheduledTasks(common, logger);
    }

    for (const auto& node : nodes) {
        Element& e = root.Add(logxml::ElementName(node->name));
        for (const auto& [name, value] : node->attributes)
            e.Attr(logxml::ElementName(name), value);
    }

    Element& registry = root.Add(L"sorvane_logging");
    if (m_registry)
        EmbedRegistryLog(registry, m_registry->GetTechLogText());

    std::wstring out;
    logxml::Render(root, 0, out);
    // Every character is ASCII by now: the code page's bytes are these.
    return platform::text::ToAnsi(out);
}

std::string CEngineLogger::BuildPackage()
{
    const std::string document = BuildDocument();

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!memory)
        return {};
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        zip_source_free(memory);
        return {};
    }
    // The memory source outlives the archive: its bytes are the package.
    zip_source_keep(memory);

    bool ok = AddBuffer(archive, "logfile.xml", document);
    const std::wstring folder = m_config ? m_config->userDataFolder : std::wstring();
    std::string bytes;
    if (ok && !folder.empty() && ReadWholeFile(folder + L"\\server.txt", bytes)) {
        unsigned char* plain = nullptr;
        uint32_t length = 0;
        const int32_t code = SafeStore::DecryptBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      uint32_t(bytes.size()), &plain, &length);
        if (code == SafeStore::SS_OK && plain)
            ok = AddBuffer(archive, "server.txt", std::string(reinterpret_cast<char*>(plain), length));
        else
            platform::debug::Output(L"Support log: server.txt does not decode; left out");
        delete[] plain;
    }
    if (ok && !folder.empty() && ReadWholeFile(folder + L"\\client.txt", bytes))
        ok = AddBuffer(archive, "client.txt", bytes);

    if (!ok || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(memory);
        return {};
    }

    std::string package;
    zip_stat_t stat;
    if (zip_source_stat(memory, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && zip_source_open(memory) == 0) {
        package.resize(stat.size);
        if (zip_source_read(memory, package.data(), stat.size) != zip_int64_t(stat.size))
            package.clear();
        zip_source_close(memory);
    }
    zip_source_free(memory);
    return package;
}

void CEngineLogger::WritePackage(const std::wstring& zipPath)
{
    std::lock_guard lock(m_saveMutex);
    const std::string package = BuildPackage();
    std::filesystem::path host;
    if (package.empty() || !fs::ToHostPath(zipPath, host) || !fs::ReplaceFileContents(host, package))
        platform::debug::Output(L"Support log: the package could not be written");
}

void CEngineLogger::SaveSupportLog(const std::wstring& zipPath, IEngineLogCallback* callback)
{
    m_threads.Start([this, zipPath, callback] {
        try {
            WritePackage(zipPath);
        } catch (const std::exception&) {
            platform::debug::Output(L"Support log: the package could not be built");
        }
        // Whatever happened: the page waits for this call.
        if (callback)
            callback->OnLogSaved();
    });
}

void CEngineLogger::WaitForSaves()
{
    m_threads.JoinAll();
}
