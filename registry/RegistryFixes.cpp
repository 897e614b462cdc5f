// RegistryFixes.cpp - the fix of each category and the fix-all run.
//
// What a fix deletes is named by the texts its category's scanner wrote into
// the problem: a key text beginning with the long root name, and for some
// categories a value name that is a subkey's name. The root must be the one
// the category works under, spelt as the scanner spells it, and be followed
// by a path; anything else is refused rather than guessed at.
#include <algorithm>
#include <system_error>

#include "platform/prefix.h"
#include "platform/text.h"
#include "registry/LogFile.h"
#include "registry/RegistryCleanerEngine.h"

namespace reg = platform::reg;

namespace {

// The path after "<rootName>\" when the key text begins so (letter case
// counts) and a path follows.
bool AfterRoot(const std::wstring& key, std::wstring_view rootName, std::wstring& rest)
{
    if (key.size() <= rootName.size() + 1 || key.compare(0, rootName.size(), rootName) != 0 ||
        key[rootName.size()] != L'\\')
        return false;
    rest = key.substr(rootName.size() + 1);
    return true;
}

// rest + "\" + subkey, for the fixes whose value name names the subkey to
// delete; an empty subkey name would make it the parent of all entries.
bool SubKeyPath(const std::wstring& rest, const std::wstring& subKey, std::wstring& path)
{
    if (subKey.empty())
        return false;
    path = rest + L"\\" + subKey;
    return true;
}

const LONG kRefused = LONG(ERROR_INVALID_PARAMETER);

// wParam of event 1702 per category.
const WPARAM kFixProgressCodes[kRegProblemTypeCount] = {20, 21, 22, 23, 24, 25, 26, 27, 17, 18, 19};

} // namespace

LONG CRegistryCleanerEngine::Fixed(const CRegistryProblem& problem, LONG result)
{
    // Gone now or gone before: either way the problem is no more. A fix that
    // failed leaves the problem to be found again: it is not recorded as
    // fixed.
    if (result != LONG(ERROR_SUCCESS) && result != LONG(ERROR_FILE_NOT_FOUND))
        return result;
    if (m_holdWrites)
        return LONG(ERROR_SUCCESS);
    // A change is a fix only once it is in the hive's file: the registry may
    // hold it back for a moment, and a Wine server that started meanwhile
    // makes it fail.
    if (LONG written = reg::Flush(); written != LONG(ERROR_SUCCESS))
        return written;
    AddRepeatDetectionForProblem(problem);
    return LONG(ERROR_SUCCESS);
}

LONG CRegistryCleanerEngine::FixComEntry(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_CLASSES_ROOT", rest))
        return kRefused;
    const bool is64 = problem.is64Bit != 0;
    // A class or AppID entry whose AppID value names no AppID key loses that
    // value only: the registration itself may well work.
    if (platform::text::EqualsNoCase(problem.valueName(), L"AppID"))
        return Fixed(problem, m_cleanSweep.DeleteRegistryValue(reg::HKEY_CLASSES_ROOT, rest, L"AppID", is64));
    return Fixed(problem, m_cleanSweep.DeleteRegistryKey(reg::HKEY_CLASSES_ROOT, rest, is64));
}

LONG CRegistryCleanerEngine::FixUninstallEntry(const CRegistryProblem& problem)
{
    std::wstring rest, path;
    if (!AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest) ||
        !SubKeyPath(rest, problem.valueName(), path))
        return kRefused;
    return Fixed(problem,
                 m_cleanSweep.DeleteRegistryKey(reg::HKEY_LOCAL_MACHINE, path, problem.is64Bit != 0));
}

LONG CRegistryCleanerEngine::FixFontEntry(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest))
        return kRefused;
    return Fixed(problem, m_cleanSweep.DeleteRegistryValue(reg::HKEY_LOCAL_MACHINE, rest, problem.valueName(),
                                                           problem.is64Bit != 0));
}

LONG CRegistryCleanerEngine::FixSharedDll(const CRegistryProblem& problem)
{
    return FixFontEntry(problem);
}

LONG CRegistryCleanerEngine::FixAppPath(const CRegistryProblem& problem)
{
    return FixUninstallEntry(problem);
}

LONG CRegistryCleanerEngine::FixHelpFile(const CRegistryProblem& problem)
{
    return FixFontEntry(problem);
}

LONG CRegistryCleanerEngine::FixStartupItem(const CRegistryProblem& problem)
{
    std::wstring rest, path;
    const bool is64 = problem.is64Bit != 0;
    if (AfterRoot(problem.key(), L"HKEY_CURRENT_USER", rest)) {
        // A start-menu order entry is a subkey; a run entry is a value.
        if (rest.find(L"MenuOrder\\") != std::wstring::npos) {
            if (!SubKeyPath(rest, problem.valueName(), path))
                return kRefused;
            return Fixed(problem, m_cleanSweep.DeleteRegistryKey(reg::HKEY_CURRENT_USER, path, is64));
        }
        return Fixed(problem, m_cleanSweep.DeleteRegistryValue(reg::HKEY_CURRENT_USER, rest,
                                                               problem.valueName(), is64));
    }
    if (AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest))
        return Fixed(problem, m_cleanSweep.DeleteRegistryValue(reg::HKEY_LOCAL_MACHINE, rest,
                                                               problem.valueName(), is64));
    return kRefused;
}

LONG CRegistryCleanerEngine::FixFileReference(const CRegistryProblem& problem)
{
    std::wstring rest;
    const bool is64 = problem.is64Bit != 0;
    if (AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest))
        return Fixed(problem, m_cleanSweep.DeleteRegistryValue(reg::HKEY_LOCAL_MACHINE, rest,
                                                               problem.valueName(), is64));
    if (AfterRoot(problem.key(), L"HKEY_USERS", rest))
        return Fixed(problem,
                     m_cleanSweep.DeleteRegistryValue(reg::HKEY_USERS, rest, problem.valueName(), is64));
    return kRefused;
}

LONG CRegistryCleanerEngine::FixShortcut(const CRegistryProblem& problem)
{
    return Fixed(problem, m_cleanSweep.MoveFileToBackup(problem.key()));
}

LONG CRegistryCleanerEngine::FixEmptyKey(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_USERS", rest))
        return kRefused;
    return Fixed(problem, m_cleanSweep.DeleteRegistryKey(reg::HKEY_USERS, rest, problem.is64Bit != 0));
}

LONG CRegistryCleanerEngine::FixFileAssociation(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_CLASSES_ROOT", rest))
        return kRefused;
    return Fixed(problem, m_cleanSweep.DeleteRegistryKey(reg::HKEY_CLASSES_ROOT, rest, problem.is64Bit != 0));
}

LONG CRegistryCleanerEngine::FixProblem(const CRegistryProblem& problem)
{
    // While Wine holds the machine it owns the registry and writes its own
    // copy back when it ends: a fix now would be lost, and its backup and
    // record would be wrong. Nothing is touched.
    // The fix-all run looks once per batch (a look walks every process).
    if (!m_holdWrites && reg::WineServerHolds(platform::prefix::Root()))
        return LONG(ERROR_SHARING_VIOLATION);
    switch (problem.type) {
    case REGPROBLEM_COM_ACTIVEX:
        return FixComEntry(problem);
    case REGPROBLEM_UNINSTALL:
        return FixUninstallEntry(problem);
    case REGPROBLEM_FONTS:
        return FixFontEntry(problem);
    case REGPROBLEM_SHARED_DLLS:
        return FixSharedDll(problem);
    case REGPROBLEM_APP_PATHS:
        return FixAppPath(problem);
    case REGPROBLEM_HELP_FILES:
        return FixHelpFile(problem);
    case REGPROBLEM_STARTUP:
        return FixStartupItem(problem);
    case REGPROBLEM_FILE_REFERENCES:
        return FixFileReference(problem);
    case REGPROBLEM_SHORTCUTS:
        return FixShortcut(problem);
    case REGPROBLEM_EMPTY_KEYS:
        return FixEmptyKey(problem);
    case REGPROBLEM_FILE_ASSOCIATIONS:
        return FixFileAssociation(problem);
    }
    return kRefused;
}

// ------------------------------------------------------------- fix-all run

bool CRegistryCleanerEngine::StartFixAll()
{
    if (IsScanning() || m_fixing.load())
        return false;
    if (m_fixThread.joinable())
        m_fixThread.join();
    m_fixing.store(true);
    m_cancel.store(0);
    try {
        m_fixThread = std::thread(&CRegistryCleanerEngine::FixAllThread, this);
    } catch (const std::system_error&) {
        m_fixing.store(false);
        return false;
    }
    return true;
}

void CRegistryCleanerEngine::FixAllThread()
{
    // One backup set for the run; its files appear only when something of
    // their kind was deleted or moved, so nothing is left to tidy away.
    m_cleanSweep.BeginBackupSet();

    if (m_log && m_ignoreTexts && m_ignoreTypes) {
        const std::size_t pairs = std::min(m_ignoreTexts->size(), m_ignoreTypes->size());
        for (std::size_t i = 0; i < pairs; ++i)
            if (!(*m_ignoreTexts)[i].empty() && (*m_ignoreTypes)[i] != REGPROBLEM_TYPE(-1))
                m_log->AddIgnoredItem(
                    std::make_unique<CRegIgnoredLogItem>((*m_ignoreTexts)[i], (*m_ignoreTypes)[i]));
    }

    if (m_problems) {
        // Each hive is written whole: writing it once per fix made a run of
        // many fixes take hours. The deletions of a batch stay in memory,
        // their backups reach the disk, then each changed hive is written
        // once; a fix counts only when that write succeeded.
        struct Outcome {
            std::unique_ptr<CRegFoundLogItem> item;
            const CRegistryProblem* problem;
            bool deleted;
        };
        std::vector<Outcome> batch;
        auto commit = [&] {
            const bool written = batch.empty() || (m_cleanSweep.SyncBackups() == LONG(ERROR_SUCCESS) &&
                                                   reg::Flush() == LONG(ERROR_SUCCESS));
            for (Outcome& done : batch) {
                const bool fixed = done.deleted && written;
                if (fixed) {
                    AddRepeatDetectionForProblem(*done.problem);
                    CountFixed(done.problem->type);
                }
                done.item->cleaned = fixed ? 1 : 0;
                if (m_log)
                    m_log->AddDetectedItem(std::move(done.item));
            }
            batch.clear();
        };
        reg::BatchScope holdHiveWrites;
        m_cleanSweep.DeferBackupSync(true);
        m_holdWrites = true;
        bool serverHolds = false;
        for (const auto& problem : *m_problems) {
            if (IsCancelled())
                break;
            if (!problem)
                continue;
            if (batch.empty())
                serverHolds = reg::WineServerHolds(platform::prefix::Root());
            Outcome outcome{std::make_unique<CRegFoundLogItem>(*problem), problem.get(), false};
            const REGPROBLEM_TYPE type = problem->type;
            const bool allowed =
                type == REGPROBLEM_FONTS || type == REGPROBLEM_FILE_ASSOCIATIONS || m_fixOption != 0;
            if (problem->checked && CategoryEnabled(type) && allowed) {
                NotifyEvent(REGSCAN_FIX_PROGRESS, kFixProgressCodes[type], type);
                outcome.deleted = !serverHolds && FixProblem(*problem) == LONG(ERROR_SUCCESS);
            }
            batch.push_back(std::move(outcome));
            if (batch.size() >= m_fixBatch)
                commit();
        }
        commit();
        m_holdWrites = false;
        m_cleanSweep.DeferBackupSync(false);
    }

    if (m_log)
        m_log->Save(false);
    m_cleanSweep.EndBackupSet();
    NotifyEvent(REGSCAN_FIX_DONE, 0, 0);
    DeleteProblems();
    m_fixing.store(false);
}
