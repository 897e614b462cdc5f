// CategoryScanners.cpp - the scanner objects of the eleven categories.
#include "registry/CategoryScanners.h"

#include "registry/CategoryFileTest.h"
#include "registry/RegistryCleanerEngine.h"

namespace {

using ScanFunction = void (*)(CRegistryCleanerEngine&);

const ScanFunction kScanners[kRegProblemTypeCount] = {
    ScanComEntries, ScanUninstallEntries, ScanFontEntries,      ScanSharedDlls,
    ScanAppPaths,   ScanHelpFiles,        ScanStartupItems,     ScanFileReferences,
    ScanShortcuts,  ScanEmptyKeys,        ScanFileAssociations,
};

class FunctionScanner : public IRegistryCategoryScanner {
public:
    explicit FunctionScanner(ScanFunction scan) : m_scan(scan) {}
    void Scan(CRegistryCleanerEngine& engine) override
    {
        // The prefix does not change its drives or search path during one
        // category; look them up once.
        FileTestCache cache;
        m_scan(engine);
    }

private:
    ScanFunction m_scan;
};

} // namespace

std::unique_ptr<IRegistryCategoryScanner> CreateRegistryCategoryScanner(REGPROBLEM_TYPE type)
{
    if (type < 0 || type >= kRegProblemTypeCount)
        return nullptr;
    return std::make_unique<FunctionScanner>(kScanners[type]);
}
