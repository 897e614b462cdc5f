// RegistryFixes.cpp - the fix of each category and the fix-all run.
//
// What a fix deletes is named by the texts its category's scanner wrote into
// the problem: a key text beginning with the long root name, and for some
// categories a value name that is a subkey's name. The root must be the one
// the category works under, spelt as the scanner spells it, and be followed
// by a path; anything else is refused rather than guessed at.
#include <algorithm>
#include <system_error>

#include "platform/debug.h"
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

// What the user is told of a fix refused before anything was written; the
// failed writes name their folder and cause themselves.
std::wstring RefusalReason(LONG code)
{
    switch (code) {
    case LONG(ERROR_NOT_SUPPORTED):
        return L"not changed: it holds what a registry backup cannot carry (a link to another key, a name "
               L"with a line break, or keys more than " +
               std::to_wstring(platform::reg::kMaxWalkDepth) + L" levels below it)";
    case LONG(ERROR_INVALID_PARAMETER):
        return L"not changed: its key is not one its kind of problem may change";
    case LONG(ERROR_BADDB):
        return L"not changed: the machine's registry file is damaged";
    default:
        return {};
    }
}

// wParam of event 1702 per category.
const WPARAM kFixProgressCodes[kRegProblemTypeCount] = {20, 21, 22, 23, 24, 25, 26, 27, 17, 18, 19};

} // namespace

LONG CRegistryCleanerEngine::FixComEntry(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_CLASSES_ROOT", rest))
        return kRefused;
    const bool is64 = problem.is64Bit != 0;
    // A class or AppID entry whose AppID value names no AppID key loses that
    // value only: the registration itself may well work.
    if (platform::text::EqualsNoCase(problem.valueName(), L"AppID"))
        return m_cleanSweep.DeleteRegistryValue(reg::HKEY_CLASSES_ROOT, rest, L"AppID", is64);
    return m_cleanSweep.DeleteRegistryKey(reg::HKEY_CLASSES_ROOT, rest, is64);
}

LONG CRegistryCleanerEngine::FixUninstallEntry(const CRegistryProblem& problem)
{
    std::wstring rest, path;
    if (!AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest) ||
        !SubKeyPath(rest, problem.valueName(), path))
        return kRefused;
    return m_cleanSweep.DeleteRegistryKey(reg::HKEY_LOCAL_MACHINE, path, problem.is64Bit != 0);
}

LONG CRegistryCleanerEngine::FixFontEntry(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest))
        return kRefused;
    return m_cleanSweep.DeleteRegistryValue(reg::HKEY_LOCAL_MACHINE, rest, problem.valueName(),
                                            problem.is64Bit != 0);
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
            return m_cleanSweep.DeleteRegistryKey(reg::HKEY_CURRENT_USER, path, is64);
        }
        return m_cleanSweep.DeleteRegistryValue(reg::HKEY_CURRENT_USER, rest, problem.valueName(), is64);
    }
    if (AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest))
        return m_cleanSweep.DeleteRegistryValue(reg::HKEY_LOCAL_MACHINE, rest, problem.valueName(), is64);
    return kRefused;
}

LONG CRegistryCleanerEngine::FixFileReference(const CRegistryProblem& problem)
{
    std::wstring rest;
    const bool is64 = problem.is64Bit != 0;
    if (AfterRoot(problem.key(), L"HKEY_LOCAL_MACHINE", rest))
        return m_cleanSweep.DeleteRegistryValue(reg::HKEY_LOCAL_MACHINE, rest, problem.valueName(), is64);
    if (AfterRoot(problem.key(), L"HKEY_USERS", rest))
        return m_cleanSweep.DeleteRegistryValue(reg::HKEY_USERS, rest, problem.valueName(), is64);
    return kRefused;
}

LONG CRegistryCleanerEngine::FixShortcut(const CRegistryProblem& problem)
{
    return m_cleanSweep.MoveFileToBackup(problem.key());
}

LONG CRegistryCleanerEngine::FixEmptyKey(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_USERS", rest))
        return kRefused;
    return m_cleanSweep.DeleteRegistryKey(reg::HKEY_USERS, rest, problem.is64Bit != 0);
}

LONG CRegistryCleanerEngine::FixFileAssociation(const CRegistryProblem& problem)
{
    std::wstring rest;
    if (!AfterRoot(problem.key(), L"HKEY_CLASSES_ROOT", rest))
        return kRefused;
    return m_cleanSweep.DeleteRegistryKey(reg::HKEY_CLASSES_ROOT, rest, problem.is64Bit != 0);
}

LONG CRegistryCleanerEngine::Delete(const CRegistryProblem& problem)
{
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

// --------------------------------------------------------------- batches

void CRegistryCleanerEngine::FixProblems(const std::vector<const CRegistryProblem*>& problems,
                                         FunctionRef<void(std::size_t)> starting,
                                         FunctionRef<void(std::size_t, const FixOutcome&)> done,
                                         FunctionRef<bool()> stop)
{
    std::vector<CCleanSweep::ItemOutcome> written;
    std::size_t fixed = 0;
    std::size_t next = 0;
    bool stopped = false;
    while (next < problems.size() && !stopped) {
        const std::size_t first = next;
        const std::size_t size = std::max(m_fixBatch, fixed);
        std::vector<LONG> codes;
        // While Wine holds the machine it owns the registry and writes its
        // own copy back when it ends: a fix now would be lost, and its backup
        // and record would be wrong. Nothing is touched. One look a batch
        // (a look walks every process).
        const bool serverHolds = reg::WineServerHolds(platform::prefix::Root());
        m_cleanSweep.BeginBatch();
        // A batch cut short (out of memory) gives back what it deleted.
        struct Abandon {
            CCleanSweep& sweep;
            ~Abandon()
            {
                if (sweep.InBatch())
                    sweep.AbandonBatch();
            }
        } abandon{m_cleanSweep};
        while (next < problems.size() && next - first < size) {
            if (stop()) {
                stopped = true;
                break;
            }
            starting(next);
            m_cleanSweep.BeginItem();
            const CRegistryProblem* problem = problems[next];
            LONG code = serverHolds ? LONG(ERROR_SHARING_VIOLATION) : problem ? Delete(*problem) : kRefused;
            // Gone before is as good as gone now; a fix that failed half-way
            // gives back what it took.
            if (code == LONG(ERROR_FILE_NOT_FOUND))
                code = LONG(ERROR_SUCCESS);
            if (code != LONG(ERROR_SUCCESS))
                m_cleanSweep.PutBackItem();
            codes.push_back(code);
            ++next;
        }
        m_cleanSweep.CommitBatch(written);
        if (!codes.empty()) {
            m_batchesWritten.fetch_add(1);
            platform::debug::OutputF(L"Registry fixes: a batch of %zu fixes written", codes.size());
        }
        for (std::size_t i = 0; i < codes.size(); ++i) {
            FixOutcome outcome{codes[i], RefusalReason(codes[i])};
            if (outcome.code == LONG(ERROR_SUCCESS) && i < written.size() &&
                written[i].code != LONG(ERROR_SUCCESS))
                outcome = {written[i].code, written[i].reason};
            if (outcome.code == LONG(ERROR_SUCCESS)) {
                AddRepeatDetectionForProblem(*problems[first + i]);
                ++fixed;
            }
            done(first + i, outcome);
        }
    }
}

LONG CRegistryCleanerEngine::FixProblem(const CRegistryProblem& problem, std::wstring* reason)
{
    const std::vector<const CRegistryProblem*> one{&problem};
    FixOutcome result;
    FixProblems(
        one, [](std::size_t) {}, [&](std::size_t, const FixOutcome& outcome) { result = outcome; },
        [] { return false; });
    if (reason)
        *reason = result.reason;
    return result.code;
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
        std::vector<const CRegistryProblem*> chosen;
        std::vector<std::size_t> listed; // each chosen problem's place in the list
        for (std::size_t i = 0; i < m_problems->size(); ++i) {
            const CRegistryProblem* problem = (*m_problems)[i].get();
            if (!problem)
                continue;
            const REGPROBLEM_TYPE type = problem->type;
            const bool allowed =
                type == REGPROBLEM_FONTS || type == REGPROBLEM_FILE_ASSOCIATIONS || m_fixOption != 0;
            if (problem->checked && CategoryEnabled(type) && allowed) {
                chosen.push_back(problem);
                listed.push_back(i);
            }
        }
        std::vector<char> fixed(m_problems->size(), 0);
        std::size_t reached = 0; // how far into the list the run came
        FixProblems(
            chosen,
            [&](std::size_t i) {
                const REGPROBLEM_TYPE type = chosen[i]->type;
                NotifyEvent(REGSCAN_FIX_PROGRESS, kFixProgressCodes[type], type);
            },
            [&](std::size_t i, const FixOutcome& outcome) {
                if (outcome.code == LONG(ERROR_SUCCESS)) {
                    fixed[listed[i]] = 1;
                    CountFixed(chosen[i]->type);
                }
                reached = listed[i] + 1;
            },
            [this] { return IsCancelled(); });
        if (!IsCancelled())
            reached = m_problems->size();
        // Every problem the run came to is logged with its outcome.
        for (std::size_t i = 0; m_log && i < reached; ++i)
            if (const CRegistryProblem* problem = (*m_problems)[i].get()) {
                auto item = std::make_unique<CRegFoundLogItem>(*problem);
                item->cleaned = fixed[i];
                m_log->AddDetectedItem(std::move(item));
            }
    }

    if (m_log)
        m_log->Save(false);
    m_cleanSweep.EndBackupSet();
    NotifyEvent(REGSCAN_FIX_DONE, 0, 0);
    DeleteProblems();
    m_fixing.store(false);
}
