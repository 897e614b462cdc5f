#include "maintenance/ScanModules.h"

#include "maintenance/MaintIgnoreManager.h"
#include "maintenance/MalwareModule.h"
#include "maintenance/PrivacyModule.h"
#include "maintenance/QuorvelWrapper.h"
#include "maintenance/ScanResultObjects.h"
#include "maintenance/SorvaneWrapper.h"

namespace {

// Holds no entries: results are answered "not ignored" (and marked so), and
// additions are refused rather than pretended, since nothing would keep them.
class CEmptyIgnoreList final : public IMaintIgnoreManager {
public:
    DWORD IsIgnored(IScanResult* result) override
    {
        if (auto* own = dynamic_cast<CScanResult*>(result))
            own->SetIgnoreState(1);
        return 0;
    }
    DWORD AddResult(IScanResult*) override { return 0; }
    DWORD AddEntry(IProcess*) override { return 0; }
    DWORD Contains(IProcess*) override { return 0; }
    void GetEntries(std::vector<IIgnoreEntry*>& entries) override { entries.clear(); }
    DWORD RemoveEntry(IIgnoreEntry*) override { return 0; }
};

} // namespace

std::wstring MachineDataFolder(const EngineConfig* config)
{
    if (config == nullptr)
        return {};
    std::wstring folder = config->commonDataFolder.empty() ? config->programFolder : config->commonDataFolder;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

std::unique_ptr<IMaintIgnoreManager> CreateEmptyIgnoreList()
{
    return std::make_unique<CEmptyIgnoreList>();
}

void CreateProgramScanModules(const ScanModuleContext& context, ScanModuleSet& modules)
{
    // The registry, driver, privacy and malware modules join here, in that
    // order, as they become part of the program; until then their kinds run
    // as empty stages.
    modules.registry = CreateRegistryModule(context);
    modules.drivers = std::make_unique<CQuorvelWrapper>(context);
    modules.privacy = CreatePrivacyModule(context);
    MalwareModuleParts malware;
    malware.clock = context.clock;
    modules.malware = std::make_unique<CMalwareModule>(context, std::move(malware));
    modules.ignore =
        std::make_unique<CMaintIgnoreManager>(modules.drivers.get(), MachineDataFolder(context.config));
}
