// RegistryCleanerEngine.cpp - the engine object, its scan thread, the problem
// filter and the repeat-detection records.
#include "registry/RegistryCleanerEngine.h"

#include <algorithm>
#include <system_error>

#include "platform/debug.h"
#include "platform/env.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
using platform::text::ToLower;

namespace {

const wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

std::vector<std::wstring> LowerCopies(const std::vector<std::wstring>& texts)
{
    std::vector<std::wstring> lower;
    lower.reserve(texts.size());
    for (const auto& text : texts)
        lower.push_back(ToLower(text));
    return lower;
}

bool ContainsAny(const std::wstring& lowerText, const std::vector<std::wstring>& lowerEntries)
{
    for (const auto& entry : lowerEntries)
        if (lowerText.find(entry) != std::wstring::npos)
            return true;
    return false;
}

bool ValidType(REGPROBLEM_TYPE type)
{
    return type >= 0 && type < kRegProblemTypeCount;
}

} // namespace

CRegistryCleanerEngine::CRegistryCleanerEngine(LONG fixOption, LogFile* log, CRegistryProblemList* problems,
                                               std::vector<std::wstring>* ignoreTexts,
                                               std::vector<REGPROBLEM_TYPE>* ignoreTypes,
                                               const std::vector<std::wstring>& whitelistKeys,
                                               const std::vector<std::wstring>& whitelistValues,
                                               const std::vector<std::wstring>& whitelistValueNames,
                                               MultipleDetectionList* repeatDetection)
    : m_problems(problems), m_ignoreTexts(ignoreTexts), m_ignoreTypes(ignoreTypes),
      m_repeatDetection(repeatDetection), m_fixOption(fixOption), m_log(log), m_wow64(IsProcessWow64()),
      m_whitelistKeys(LowerCopies(whitelistKeys)), m_whitelistValues(LowerCopies(whitelistValues)),
      m_whitelistValueNames(LowerCopies(whitelistValueNames))
{
    ReadAppPathNames(0, m_appPathsNative);
    ReadAppPathNames(KEY_WOW64_64KEY, m_appPaths64);
    for (int i = 0; i < kRegProblemTypeCount; ++i)
        m_scanners[i] = CreateCategoryScanner(static_cast<REGPROBLEM_TYPE>(i));
}

CRegistryCleanerEngine::~CRegistryCleanerEngine()
{
    // A scan still running would go on using the lists and the sink of an
    // owner that is going away: stop it and wait for its thread.
    m_cancel.store(1);
    if (m_thread.joinable())
        m_thread.join();
    // A fix-all run stops at its next problem (it tests the cancel flag too).
    if (m_fixThread.joinable())
        m_fixThread.join();
    DeleteProblems();
}

void CRegistryCleanerEngine::ReadAppPathNames(REGSAM view, std::unordered_set<std::wstring>& names)
{
    platform::reg::Key key;
    if (key.Open(reg::HKEY_LOCAL_MACHINE, kAppPathsKey, KEY_READ | view) != ERROR_SUCCESS)
        return;
    std::wstring name(2048, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD len = 2048;
        if (reg::EnumKey(key.get(), i, name.data(), &len) != ERROR_SUCCESS)
            break;
        names.insert(ToLower(std::wstring_view(name.data(), len)));
    }
}

void CRegistryCleanerEngine::DeleteProblems()
{
    if (m_problems)
        m_problems->clear();
    ClearClassesTargets();
    m_classesTargetsListed = 0;
}

void CRegistryCleanerEngine::ClearClassesTargets()
{
    std::fill(m_classesTargets.begin(), m_classesTargets.end(), ClassesTarget{});
    m_classesTargetCount = 0;
}

void CRegistryCleanerEngine::AddClassesTarget(std::size_t hash, std::size_t at)
{
    if (2 * (m_classesTargetCount + 1) > m_classesTargets.size()) {
        std::vector<ClassesTarget> old(std::max<std::size_t>(64, 2 * m_classesTargets.size()));
        old.swap(m_classesTargets);
        m_classesTargetCount = 0;
        for (const ClassesTarget& target : old)
            if (target.at != ClassesTarget{}.at)
                AddClassesTarget(target.hash, target.at);
    }
    const std::size_t mask = m_classesTargets.size() - 1;
    std::size_t slot = hash & mask;
    while (m_classesTargets[slot].at != ClassesTarget{}.at)
        slot = (slot + 1) & mask;
    m_classesTargets[slot] = {hash, at};
    ++m_classesTargetCount;
}

// ---------------------------------------------------------------- scanning

void CRegistryCleanerEngine::SetCategoryFlags(const BYTE flags[kRegProblemTypeCount])
{
    for (int i = 0; i < kRegProblemTypeCount; ++i)
        m_categoryFlags[i] = flags[i];
    m_found.fill(0);
    m_fixed.fill(0);
    m_totalFound = 0;
    m_totalFixed = 0;
}

bool CRegistryCleanerEngine::CategoryEnabled(REGPROBLEM_TYPE type) const
{
    return ValidType(type) && m_categoryFlags[type] != 0;
}

void CRegistryCleanerEngine::SetCategoryScanner(REGPROBLEM_TYPE type,
                                                std::unique_ptr<IRegistryCategoryScanner> scanner)
{
    if (ValidType(type))
        m_scanners[type] = std::move(scanner);
}

bool CRegistryCleanerEngine::StartScan()
{
    // The previous scan has sent its last event by now; its thread is
    // finishing and must not overlap the new one on the problem list.
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(true);
    m_cancel.store(0);
    m_repeatsLeftOut.store(0);
    {
        std::lock_guard lock(m_stoppedLock);
        m_stopped = StoppedWalks{};
        m_stoppedSeen.clear();
    }
    m_returnsCounted.clear();
    try {
        m_thread = std::thread(&CRegistryCleanerEngine::ScanThreadProc, this);
    } catch (const std::system_error&) {
        m_running.store(false);
        return false;
    }
    return true;
}

void CRegistryCleanerEngine::ScanThreadProc()
{
    DeleteProblems();

    for (int i = 0; i < kRegProblemTypeCount; ++i) {
        if (m_categoryFlags[i] != 0 && !IsCancelled()) {
            NotifyEvent(REGSCAN_CATEGORY_START, 0, i);
            if (m_scanners[i])
                m_scanners[i]->Scan(*this);
            NotifyEvent(REGSCAN_CATEGORY_END, 0, i);
        } else {
            NotifyEvent(REGSCAN_CATEGORY_SKIP, 0, i);
        }
    }

    NotifyEvent(REGSCAN_SCAN_DONE, static_cast<WPARAM>(m_cancel.load()), 0);
    m_running.store(false);
}

void CRegistryCleanerEngine::RunCategoryPasses(REGPROBLEM_TYPE type,
                                               const std::function<void(bool, bool)>& pass)
{
    const CategoryViewRule& rule = CategoryViews(type);
    pass(m_wow64, false);
    if (!m_wow64 || IsCancelled())
        return;
    switch (rule.plan) {
    case Wow64ScanPlan::RootKey:
        if (rule.rootKeyText && IsWow64RedirectedKey(rule.rootKeyText))
            pass(false, true);
        break;
    case Wow64ScanPlan::EveryKey:
    case Wow64ScanPlan::RedirectedKeys:
        pass(false, true);
        break;
    case Wow64ScanPlan::FirstPassOnly:
        break;
    }
}

bool CRegistryCleanerEngine::ExamineInPass(std::wstring_view keyText, bool secondPass)
{
    return !secondPass || IsWow64RedirectedKey(keyText);
}

namespace {

// Counts one more level of nested walks for as long as a walk runs.
struct WalkLevel {
    explicit WalkLevel(std::size_t& walks) : walks(walks), level(walks++) {}
    ~WalkLevel() { --walks; }
    WalkLevel(const WalkLevel&) = delete;
    WalkLevel& operator=(const WalkLevel&) = delete;
    std::size_t& walks;
    const std::size_t level;
};

// The name, or the batch, of a walk at `level`: made once, then kept for
// every later walk at that level.
template <class T> T& AtLevel(std::deque<T>& kept, std::size_t level)
{
    while (kept.size() <= level)
        kept.emplace_back();
    return kept[level];
}

// Entries listed per hold of the registry's lock.
constexpr std::size_t kEnumBatch = 64;

} // namespace

void CRegistryCleanerEngine::ForEachSubKey(HKEY key, DWORD nameChars,
                                           FunctionRef<bool(const std::wstring&)> fn)
{
    if (!key || nameChars == 0)
        return;
    // The names are listed a batch at a time and handed out one by one; a
    // nested walk has a batch and a name of its own.
    const WalkLevel walk(m_keyWalks);
    reg::EnumBatch& batch = AtLevel(m_keyBatches, walk.level);
    std::wstring& name = AtLevel(m_keyNames, walk.level);
    for (DWORD index = 0;;) {
        const LONG listed = reg::EnumKeyBatch(key, index, nameChars, kEnumBatch, batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (IsCancelled())
                return;
            name.assign(batch.Name(i));
            if (!fn(name))
                return;
        }
        if (listed != ERROR_SUCCESS)
            return;
        index += DWORD(batch.size());
    }
}

void CRegistryCleanerEngine::NoteWalkStopped(std::wstring_view keyText, std::size_t depth,
                                             FunctionRef<bool(std::size_t)> forks)
{
    platform::debug::Output(L"registry scan: " + std::wstring(keyText) + L" is " +
                            std::to_wstring(platform::reg::kMaxWalkDepth) +
                            L" levels below where the walk began; the keys below it are not looked at");
    const std::size_t hash = std::hash<std::wstring_view>{}(keyText);
    std::lock_guard lock(m_stoppedLock);
    if (!m_stoppedSeen.insert(hash).second)
        return;
    if (m_stopped.count++ >= kStoppedWalksNamed)
        return;
    // A user finds a deep branch by its top: the names above it lead there,
    // and below it one subkey follows another, so its last names and its
    // depth say the rest.
    constexpr std::size_t kLastNames = 2;
    std::size_t top = depth;
    while (top > 1 && !forks(top - 1))
        --top;
    const std::size_t belowTop = depth - top;
    StoppedWalk& stopped = m_stopped.first.emplace_back();
    stopped.depth = DWORD(std::count(keyText.begin(), keyText.end(), L'\\'));
    if (belowTop <= kLastNames + 1) {
        stopped.key.assign(keyText);
        return;
    }
    // Key names hold no backslash: the names are counted off from the end.
    std::size_t last = keyText.size();
    for (std::size_t i = 0; i < kLastNames; ++i)
        last = keyText.rfind(L'\\', last - 1);
    std::size_t topEnd = last;
    for (std::size_t i = kLastNames; i < belowTop; ++i)
        topEnd = keyText.rfind(L'\\', topEnd - 1);
    stopped.key.assign(keyText.substr(0, topEnd));
    stopped.key += L"\\...";
    stopped.key += keyText.substr(last);
}

CRegistryCleanerEngine::StoppedWalks CRegistryCleanerEngine::WalksStopped() const
{
    std::lock_guard lock(m_stoppedLock);
    return m_stopped;
}

void CRegistryCleanerEngine::ForEachValue(
    HKEY key, DWORD nameChars, DWORD dataBytes,
    FunctionRef<bool(const std::wstring&, DWORD, const BYTE*, DWORD)> fn)
{
    if (!key || nameChars == 0)
        return;
    // As ForEachSubKey; `fn` reads the data in place in the batch, which a
    // walk inside it leaves alone.
    const WalkLevel walk(m_valueWalks);
    reg::EnumBatch& batch = AtLevel(m_valueBatches, walk.level);
    std::wstring& valueName = AtLevel(m_valueNames, walk.level);
    for (DWORD index = 0;;) {
        const LONG listed = reg::EnumValueBatch(key, index, nameChars, dataBytes, kEnumBatch, batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (IsCancelled())
                return;
            valueName.assign(batch.Name(i));
            if (!fn(valueName, batch.types[i], batch.Data(i), batch.DataBytes(i)))
                return;
        }
        if (listed != ERROR_SUCCESS)
            return;
        index += DWORD(batch.size());
    }
}

void CRegistryCleanerEngine::NotifyScanItem(const std::wstring& text)
{
    NotifyEvent(REGSCAN_SCAN_ITEM, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void CRegistryCleanerEngine::NotifyEvent(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_sink)
        m_sink->OnScanEvent(message, wParam, lParam);
}

// ------------------------------------------------------------------ filter

namespace {

// The registry value a problem names, in one spelling: the COM category
// reaches the machine's classes through HKEY_CLASSES_ROOT, the file and path
// references through HKEY_LOCAL_MACHINE\Software\Classes, and the default
// value is named "" by one and "(Default)" by the other. False for a problem
// outside the classes, where no two categories meet. The text is made in
// `target`, whose room is kept from problem to problem.
bool ClassesTargetOf(const CRegistryProblem& problem, std::wstring& target)
{
    constexpr std::wstring_view kRoot = L"hkey_classes_root\\";
    constexpr std::wstring_view kMachineClasses = L"hkey_local_machine\\software\\classes\\";
    // Most problems lie outside the classes: they are told apart before
    // anything is folded.
    constexpr std::wstring_view kRootText = L"HKEY_CLASSES_ROOT\\";
    constexpr std::wstring_view kMachineText = L"HKEY_LOCAL_MACHINE\\";
    // The record's texts are packed; they are unpacked here into room kept
    // from problem to problem.
    thread_local std::wstring unpacked;
    unpacked.clear();
    problem.AppendKey(unpacked);
    std::wstring_view key = unpacked;
    if (!platform::text::StartsWithNoCase(key, kRootText) &&
        !platform::text::StartsWithNoCase(key, kMachineText))
        return false;
    while (!key.empty() && key.back() == L'\\')
        key.remove_suffix(1);
    target.assign(problem.is64Bit ? L"64|" : L"32|");
    const std::size_t keyAt = target.size();
    AppendLower(target, key);
    const std::wstring_view folded = std::wstring_view(target).substr(keyAt);
    if (folded.starts_with(kRoot))
        target.replace(keyAt, kRoot.size(), kMachineClasses);
    else if (!folded.starts_with(kMachineClasses))
        return false;
    target += L'\\';
    const std::size_t nameAt = target.size();
    unpacked.clear();
    problem.AppendValueName(unpacked);
    AppendLower(target, unpacked);
    if (std::wstring_view(target).substr(nameAt) == L"(default)")
        target.resize(nameAt);
    return true;
}

// Whether two value texts (lower case) are one value's: the categories give
// a command line whole or only its file.
bool SameValueText(std::wstring_view a, std::wstring_view b)
{
    if (a == b)
        return true;
    return !a.empty() && !b.empty() &&
           (a.find(b) != std::wstring_view::npos || b.find(a) != std::wstring_view::npos);
}

} // namespace

bool CRegistryCleanerEngine::MetBefore(const CRegistryProblem& problem, const std::wstring& lowerText)
{
    // The problem's own record: its type and text.
    const std::size_t own = m_repeatDetection->Find(platform::text::ToUtf8(lowerText), problem.type);
    std::wstring keyAndName = problem.key();
    keyAndName += L'\\';
    keyAndName += problem.valueName();
    const std::wstring identity = RepeatValueIdentity(problem.is64Bit != 0, keyAndName);
    bool returned = own != MultipleDetectionList::npos;
    if (returned) {
        // Fixed before and found again: the record counts the repeat.
        MultipleDetectionList::Record& record = (*m_repeatDetection)[own];
        record.state = 0;
        record.Hit();
    } else {
        // The same value, come back, found by another category.
        const std::wstring value = ToLower(problem.value());
        returned = m_repeatDetection->AnyOfValue(
            identity, [&](std::wstring_view recordValue) { return SameValueText(recordValue, value); },
            [this] { return IsCancelled(); });
        // A scan stopped half-way reports nothing more.
        if (IsCancelled())
            return true;
    }
    // One value is one problem left out, however many categories find it.
    if (returned && m_returnsCounted.insert(identity).second)
        m_repeatsLeftOut.fetch_add(1);
    return returned;
}

bool CRegistryCleanerEngine::AddProblem(std::unique_ptr<CRegistryProblem> problem)
{
    if (!problem || !m_problems)
        return false;

    // An empty whitelist has nothing to find; the texts are folded only for
    // one that does.
    if ((!m_whitelistKeys.empty() && ContainsAny(ToLower(problem->key()), m_whitelistKeys)) ||
        (!m_whitelistValues.empty() && ContainsAny(ToLower(problem->value()), m_whitelistValues)) ||
        (!m_whitelistValueNames.empty() && ContainsAny(ToLower(problem->valueName()), m_whitelistValueNames)))
        return false;

    const bool haveIgnores =
        m_ignoreTexts && m_ignoreTypes && !m_ignoreTexts->empty() && !m_ignoreTypes->empty();
    const bool haveRepeats = m_repeatDetection && !m_repeatDetection->empty();
    const std::wstring text = haveIgnores || haveRepeats ? problem->ProblemText() : std::wstring();
    if (haveIgnores) {
        const std::size_t pairs = std::min(m_ignoreTexts->size(), m_ignoreTypes->size());
        for (std::size_t i = 0; i < pairs; ++i)
            if ((*m_ignoreTypes)[i] == problem->type &&
                platform::text::EqualsNoCase((*m_ignoreTexts)[i], text))
                return false;
    }

    // Fixed before and found again (its own record counts the repeat), or
    // the same value, come back, found by another category: the user was
    // told it is not listed again.
    if (haveRepeats && MetBefore(*problem, ToLower(text)))
        return false;

    // A value of the classes that an earlier category already reported is
    // one problem: one row, one count and one fix cover it.
    // The targets of the listed problems are indexed beside the list; the
    // index is made again whenever the list was changed behind its back.
    const auto hashOf = [](const std::wstring& text) { return std::hash<std::wstring>{}(text); };
    if (m_classesTargetsListed != m_problems->size()) {
        ClearClassesTargets();
        for (std::size_t i = 0; i < m_problems->size(); ++i)
            if (const auto& listed = (*m_problems)[i]; listed && ClassesTargetOf(*listed, m_targetBuffer))
                AddClassesTarget(hashOf(m_targetBuffer), i);
        m_classesTargetsListed = m_problems->size();
    }
    const bool inClasses = ClassesTargetOf(*problem, m_targetBuffer);
    const std::size_t targetHash = inClasses ? hashOf(m_targetBuffer) : 0;
    if (inClasses && !m_classesTargets.empty()) {
        const std::size_t mask = m_classesTargets.size() - 1;
        for (std::size_t slot = targetHash & mask; m_classesTargets[slot].at != ClassesTarget{}.at;
             slot = (slot + 1) & mask) {
            if (m_classesTargets[slot].hash != targetHash)
                continue;
            const auto& listed = (*m_problems)[m_classesTargets[slot].at];
            if (listed && ClassesTargetOf(*listed, m_listedTargetBuffer) &&
                m_listedTargetBuffer == m_targetBuffer)
                return false;
        }
    }
    // Kept at once when new: the problem is listed right after.
    if (inClasses)
        AddClassesTarget(targetHash, m_problems->size());

    const REGPROBLEM_TYPE type = problem->type;
    CRegistryProblem* stored = problem.get();
    m_problems->push_back(std::move(problem));
    m_classesTargetsListed = m_problems->size();
    if (ValidType(type))
        m_found[type] += 1;
    m_totalFound += 1;
    NotifyEvent(REGSCAN_PROBLEM_FOUND, 0, reinterpret_cast<LPARAM>(stored));
    return true;
}

bool CRegistryCleanerEngine::AddRepeatDetection(std::wstring_view key, std::wstring_view valueName,
                                                std::wstring_view value, bool is64Bit, REGPROBLEM_TYPE type)
{
    if (!m_repeatDetection)
        return false;
    m_repeatDetection->Add(platform::text::ToUtf8(ToLower(MakeProblemText(key, valueName, value, is64Bit))),
                           {0, 1, type});
    return true;
}

bool CRegistryCleanerEngine::AddRepeatDetectionForProblem(const CRegistryProblem& problem)
{
    return AddRepeatDetection(problem.key(), problem.valueName(), problem.value(), problem.is64Bit != 0,
                              problem.type);
}

// ---------------------------------------------------------------- counters

LONG CRegistryCleanerEngine::FoundCount(REGPROBLEM_TYPE type) const
{
    return ValidType(type) ? m_found[type] : 0;
}

LONG CRegistryCleanerEngine::FixedCount(REGPROBLEM_TYPE type) const
{
    return ValidType(type) ? m_fixed[type] : 0;
}

void CRegistryCleanerEngine::CountFixed(REGPROBLEM_TYPE type)
{
    if (!ValidType(type))
        return;
    m_fixed[type] += 1;
    m_totalFixed += 1;
}

// ----------------------------------------------------------------- version

// Codes: 1-7 the Windows 95/98/ME family, 101 NT 3.51, 102 NT 4, 103 Windows
// 2000, 104 Windows XP, 105 Windows Vista and every later NT version, 201
// Windows CE. Code 105 tells the backups to write the version 5 .reg header;
// later versions than Vista carry their own names but keep that code, so the
// backups of a Windows 7 or 10 machine get the same header as Vista's.
bool CRegistryCleanerEngine::GetWindowsVersion(std::wstring& name, DWORD& code)
{
    name = L"unknown Windows version";
    code = 0;
    platform::env::OsVersion v;
    if (!platform::env::GetVersionEx(&v))
        return false;

    const DWORD build = v.dwBuildNumber & 0xFFFF;
    const DWORD major = v.dwMajorVersion;
    const DWORD minor = v.dwMinorVersion;
    auto set = [&](const wchar_t* n, DWORD c) {
        name = n;
        code = c;
    };

    switch (v.dwPlatformId) {
    case 1:
        if (major == 4 && minor < 10) {
            if (build == 950)
                set(L"Windows 95", 1);
            else if (build >= 951 && build <= 1080)
                set(L"Windows 95 SP1", 2);
            else if (build > 1080)
                set(L"Windows 95 OSR2", 3);
        } else if (major == 4 && minor == 10) {
            if (build == 1998)
                set(L"Windows 98", 4);
            else if (build >= 1999 && build <= 2182)
                set(L"Windows 98 SP1", 5);
            else if (build >= 2183)
                set(L"Windows 98 SE", 6);
        } else if (major == 4 && minor == 90) {
            set(L"Windows ME", 7);
        }
        break;
    case 2:
        if (major == 3 && minor == 51)
            set(L"Windows NT 3.51", 101);
        else if (major == 4 && minor == 0)
            set(L"Windows NT 4", 102);
        else if (major == 5 && minor == 0)
            set(L"Windows 2000", 103);
        else if (major == 5 && minor == 1)
            set(L"Windows XP", 104);
        else if (major == 6 && minor == 1)
            set(L"Windows 7", 105);
        else if (major == 6 && minor == 2)
            set(L"Windows 8", 105);
        else if (major == 6 && minor == 3)
            set(L"Windows 8.1", 105);
        else if (major == 6)
            set(L"Windows Vista", 105);
        else if (major == 10 && v.dwBuildNumber >= 22000)
            set(L"Windows 11", 105);
        else if (major >= 10)
            set(L"Windows 10", 105);
        break;
    case 3:
        set(L"Windows CE", 201);
        break;
    default:
        break;
    }
    return true;
}
