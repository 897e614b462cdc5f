// PrivacyTestSupport.h - a machine for the privacy module's tests: a prefix
// made from the fixture of a fresh Wine prefix (its registry files and its
// drive_c folders), whose links (Desktop, Documents, ...) lead into a "home"
// folder of the test's own, as Wine's lead into $HOME; a Trash folder of its
// own (XDG_DATA_HOME); definitions encoded into a privacy.db; and receivers
// that keep what the module reports.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MaintEngine/EngineConfig.h"
#include "MaintEngine/Receivers.h"
#include "common/PrivacyDefinitionsFile.h"
#include "maintenance/PrivacyModule.h"
#include "platform/fs.h"
#include "tests/support/TempPrefix.h"

namespace privacytest {

namespace stdfs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The fixture's user.
inline const std::string kUser = "root";

class PrivacyMachine {
public:
    PrivacyMachine()
        : m_dir("privacy"), m_root(Build(m_dir.Path())), m_home("HOME", (m_dir.Path() / "home").string()),
          m_data("XDG_DATA_HOME", (m_dir.Path() / "xdg").string()), m_use(m_root)
    {
        config.appName = L"Tavlo";
        config.companyName = L"Tavlo Test";
        config.userKeyPath = L"Software\\Tavlo Test\\Tavlo\\";
    }

    const stdfs::path& Dir() const { return m_dir.Path(); }
    stdfs::path DriveC() const { return m_root / "drive_c"; }
    stdfs::path Profile() const { return DriveC() / "users" / kUser; }
    stdfs::path Home() const { return m_dir.Path() / "home"; }
    stdfs::path Trash() const { return m_dir.Path() / "xdg" / "Trash"; }

    // Writes definitions (UTF-8 XML) into a privacy.db of the test's own and
    // gives its Windows path.
    std::wstring WriteDefinitions(const std::string& xml) const
    {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!EncodePrivacyDefinitions(xml, bytes, error))
            throw std::runtime_error(error);
        const stdfs::path db = m_dir.Path() / "program" / "privacy.db";
        WriteBytes(db, std::string(bytes.begin(), bytes.end()));
        return platform::fs::ToWindowsPath(db);
    }

    // A module over those definitions, loaded, reporting to the receivers.
    std::unique_ptr<CPrivacyModule> Module(const std::string& xml, IScanResultReciever* results,
                                           IScanProgressReciever* progress = nullptr)
    {
        auto module = std::make_unique<CPrivacyModule>(results, progress, &config);
        module->SetDefinitionsPath(WriteDefinitions(xml));
        module->Load();
        return module;
    }

    // Puts an item in the Trash as the freedesktop layout keeps it.
    void Recycle(const std::string& name, const std::string& bytes) const
    {
        WriteBytes(Trash() / "files" / name, bytes);
        WriteBytes(Trash() / "info" / (name + ".trashinfo"),
                   "[Trash Info]\nPath=/tmp/" + name + "\nDeletionDate=2026-12-12T10:00:00\n");
    }

    EngineConfig config;

private:
    static stdfs::path Build(const stdfs::path& dir)
    {
        const stdfs::path root = dir / "prefix";
        const stdfs::path fixture = stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix";
        stdfs::create_directories(root / "dosdevices");
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(fixture / hive, root / hive);
        std::ifstream manifest(fixture / "drive_c.manifest");
        std::string kind, size, path;
        while (manifest >> kind >> size && std::getline(manifest >> std::ws, path)) {
            if (path.find("system32") != std::string::npos || path.find("winsxs") != std::string::npos)
                continue;
            const stdfs::path target = root / path;
            if (kind == "d") {
                stdfs::create_directories(target);
            } else if (kind == "l") {
                // Wine links these to the user's own folders; here they lead
                // into the test's home, outside the prefix.
                const stdfs::path outside = dir / "home" / target.filename();
                stdfs::create_directories(outside);
                WriteBytes(outside / "sentinel.txt", "the user's own file");
                stdfs::create_directories(target.parent_path());
                stdfs::create_directory_symlink(outside, target);
            }
        }
        stdfs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
        stdfs::create_directory_symlink("/", root / "dosdevices" / "z:");
        return root;
    }

    testsupport::TempDir m_dir;
    stdfs::path m_root;
    testsupport::ScopedEnv m_home;
    testsupport::ScopedEnv m_data;
    testsupport::PrefixInUse m_use;
};

// Keeps every result (with its reference) and every progress snapshot text.
class Collector : public IScanResultReciever, public IScanProgressReciever {
public:
    ~Collector()
    {
        for (IScanResult* r : results)
            r->Release();
    }
    void OnScanResult(IScanResult* result) override { results.push_back(result); }
    void SetProgress(IScanProgress* progress) override
    {
        if (progress == nullptr)
            return;
        if (auto* p = dynamic_cast<IScanProgressPrivacy*>(progress))
            progressLocations.push_back(p->GetLocation());
        progress->Release();
    }
    const PrivacyItemRecord& Item(std::size_t i) const
    {
        return *dynamic_cast<IScanResultPrivacy*>(results.at(i))->GetPrivacyItem();
    }

    std::vector<IScanResult*> results;
    std::vector<std::wstring> progressLocations;
};

class CleanReceiver : public ICleanProgressReciever {
public:
    void SetProgress(ICleanProgress* progress) override
    {
        if (progress != nullptr) {
            texts.push_back(progress->GetText());
            progress->Release();
        }
    }
    DWORD IsCleaning() override { return 1; }
    void SetRebootRequired(DWORD flag) override { reboot = flag; }

    std::vector<std::wstring> texts;
    DWORD reboot = 0;
};

// An entity of one application of one category, around the given items.
inline std::string Definitions(const std::string& items, const std::string& variables = {})
{
    return "<privacy_def version=\"1\" date=\"today\"><LocationVariables>" + variables +
           "</LocationVariables><Category Name=\"Windows Cache &amp;amp; History\" Help=\"h\">"
           "<Application Name=\"App\" Default=\"1\"><Entity Name=\"Traces\" Default=\"1\" Help=\"e\">" +
           items + "</Entity></Application></Category></privacy_def>";
}

} // namespace privacytest
