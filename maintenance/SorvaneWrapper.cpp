// SorvaneWrapper.cpp - the registry module.
#include "maintenance/SorvaneWrapper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>

#include <pugixml.hpp>

#include "maintenance/ScanResultObjects.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/regpending.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
using platform::text::EqualsNoCase;

namespace {

const wchar_t kWhitelistFile[] = L"whitelist.dat";
const wchar_t kRepeatDetectionFile[] = L"multipledetction.dat";
const wchar_t kLogSettingsFile[] = L"logsettings.xml";
const wchar_t kScanSettingsKey[] = L"ScanSettings";
const wchar_t kRegistrySettingValue[] = L"RegistrySetting";

// The lines of a text read in text mode: split at "\n", a "\r" before it
// dropped; a final line end makes no extra empty line.
std::vector<std::wstring> Lines(std::wstring_view text)
{
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring line(text.substr(start, end - start));
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool ReadFileBytes(const std::wstring& windowsPath, std::string& bytes)
{
    const auto host = platform::fs::HostPath(windowsPath);
    if (!host)
        return false;
    return platform::hostfile::ReadRegularFile(*host, bytes);
}

LONG ToLong(const std::wstring& line)
{
    return static_cast<LONG>(std::wcstol(line.c_str(), nullptr, 10));
}

bool IsTrue(const pugi::xml_attribute& attribute)
{
    return EqualsNoCase(platform::text::FromUtf8(attribute.value()), L"true");
}

reg::HKEY RootFromText(const std::wstring& text)
{
    struct Root {
        const wchar_t* name;
        reg::HKEY key;
    };
    const Root roots[] = {
        {L"HKEY_LOCAL_MACHINE", reg::HKEY_LOCAL_MACHINE},
        {L"HKEY_CLASSES_ROOT", reg::HKEY_CLASSES_ROOT},
        {L"HKEY_CURRENT_CONFIG", reg::HKEY_CURRENT_CONFIG},
        {L"HKEY_CURRENT_USER", reg::HKEY_CURRENT_USER},
        {L"HKEY_USERS", reg::HKEY_USERS},
        {L"HKEY_DYN_DATA", reg::HKEY_DYN_DATA},
    };
    for (const Root& r : roots)
        if (EqualsNoCase(text, r.name))
            return r.key;
    return nullptr;
}

pugi::xml_node FirstNamed(const pugi::xml_node& from, const char* name)
{
    return from.find_node([name](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
    });
}

std::wstring Attr(const pugi::xml_node& node, const char* name)
{
    return platform::text::FromUtf8(node.attribute(name).value());
}

} // namespace

// ---------------------------------------------------------------- the files

std::wstring DecodeModuleText(const std::string& bytes)
{
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        return platform::text::FromUtf8(std::string_view(bytes).substr(3));
    return platform::text::FromAnsi(bytes);
}

RegistryWhitelist ParseWhitelist(std::wstring_view text)
{
    RegistryWhitelist lists;
    const std::vector<std::wstring> lines = Lines(text);
    std::size_t i = 0;
    if (i < lines.size() && lines[i] == L"{VERSION}") {
        i += 2; // the version number is not used
        if (i < lines.size() && lines[i].empty())
            ++i;
    }
    if (i >= lines.size() || lines[i] != L"{KEY}")
        return lists;
    std::vector<std::wstring>* section = &lists.keys;
    for (++i; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        if (section == &lists.keys && line == L"{VALUE}") {
            section = &lists.values;
            continue;
        }
        if (section == &lists.values && line == L"{VALUENAME}") {
            section = &lists.valueNames;
            continue;
        }
        if (line.empty() || line.front() == L'!')
            continue;
        section->push_back(line);
    }
    return lists;
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool IsAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

namespace {

// The longest line of the file that can hold a record's text: a registry
// path, a value name and a value. What a longer line holds past it is not
// kept, and its record is left out.
constexpr std::size_t kLongestLine = std::size_t(1) << 20;

} // namespace

RepeatDetectionParser::RepeatDetectionParser(MultipleDetectionList& list, bool fromFile)
    : m_list(list), m_fromFile(fromFile)
{
}

void RepeatDetectionParser::Feed(std::string_view bytes)
{
    while (!bytes.empty() && !m_full) {
        // Empty lines come by the million in a file gone wrong: three of
        // them, a record of no text, are passed over at once.
        if (m_partialLength == 0 && m_field == 0 && m_started) {
            std::size_t records = 0;
            std::size_t passed = 0;
            for (;;) {
                std::size_t at = passed;
                int lines = 0;
                for (; lines < 3; ++lines) {
                    if (at < bytes.size() && bytes[at] == '\n')
                        at += 1;
                    else if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n')
                        at += 2;
                    else
                        break;
                }
                if (lines < 3)
                    break;
                passed = at;
                ++records;
            }
            if (records != 0) {
                m_records += records;
                m_leftOut += records;
                m_offset += passed;
                bytes.remove_prefix(passed);
                continue;
            }
        }
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (end != std::string_view::npos && m_partialLength == 0) {
            Line(part, part.size(), part.size() <= kLongestLine);
        } else {
            if (m_partial.size() < kLongestLine)
                m_partial += part.substr(0, kLongestLine - m_partial.size());
            m_partialLength += part.size();
            if (end == std::string_view::npos)
                return;
            Line(m_partial, m_partialLength, m_partialLength <= kLongestLine);
            m_partial.clear();
            m_partialLength = 0;
        }
        bytes.remove_prefix(end + 1);
    }
}

void RepeatDetectionParser::End()
{
    if (m_partialLength != 0 && !m_full) {
        Line(m_partial, m_partialLength, m_partialLength <= kLongestLine);
        m_partial.clear();
        m_partialLength = 0;
    }
    // A record cut short: its missing lines count as 0.
    if (m_field != 0)
        AddRecord();
    m_field = 0;
}

void RepeatDetectionParser::AddRecord()
{
    if (m_usable && m_list.size() >= kMostRepeatRecords) {
        m_full = true;
        return;
    }
    ++m_records;
    if (!m_usable) {
        ++m_leftOut;
        return;
    }
    const bool taken = m_fromFile ? m_list.AddFromFile(m_textAt, m_textLength, m_text, m_record)
                                  : m_list.Add(m_text, m_record);
    if (!taken)
        ++m_leftOut;
}

std::string_view RepeatDetectionParser::Decoded(std::string_view line)
{
    // The line as the text of the file gives it: UTF-8 as it stands once
    // made valid, ANSI converted; ASCII is both.
    if (IsAscii(line))
        return line;
    m_room = platform::text::ToUtf8(m_utf8 ? platform::text::FromUtf8(line) : platform::text::FromAnsi(line));
    return m_room;
}

LONG RepeatDetectionParser::Number(std::string_view line)
{
    if (line.empty())
        return 0;
    // As a decimal conversion of the wide text reads it; for ASCII, which
    // every number the module writes is, the narrow one reads the same.
    if (IsAscii(line)) {
        m_room.assign(line);
        return static_cast<LONG>(std::strtol(m_room.c_str(), nullptr, 10));
    }
    return ToLong(platform::text::FromUtf8(Decoded(line)));
}

void RepeatDetectionParser::Line(std::string_view line, std::uint64_t length, bool whole)
{
    std::uint64_t at = m_offset;
    m_offset += length + 1;
    if (!m_started) {
        m_started = true;
        m_utf8 = line.starts_with(kUtf8Mark);
        if (m_utf8) {
            line.remove_prefix(kUtf8Mark.size());
            at += kUtf8Mark.size();
            length -= kUtf8Mark.size();
        }
        m_list.SetFileUtf8(m_utf8);
    }
    if (whole && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        --length;
    }
    switch (m_field) {
    case 0:
        m_record = {};
        // A text that names no value matches no problem: nothing more of
        // its record is looked at.
        m_usable = whole && line.find('|') != std::string_view::npos;
        if (m_usable) {
            m_textAt = at;
            m_textLength = std::uint32_t(length);
            m_text.assign(Decoded(line));
        }
        m_field = 1;
        break;
    case 1:
        if (m_usable) {
            const LONG type = Number(line);
            m_usable = type >= 0 && type < kRegProblemTypeCount;
            m_record.type = static_cast<REGPROBLEM_TYPE>(m_usable ? type : 0);
        }
        m_field = 2;
        break;
    default:
        if (m_usable)
            m_record.state = static_cast<DWORD>(Number(line));
        AddRecord();
        m_field = 0;
        break;
    }
}

void ParseRepeatDetection(std::string_view bytes, MultipleDetectionList& list)
{
    RepeatDetectionParser parser(list);
    parser.Feed(bytes);
    parser.End();
}

bool RenderRepeatDetection(MultipleDetectionList& list, bool scanCompleted,
                           const std::function<bool(std::string_view)>& put)
{
    // Which records stay, and whether the code page holds every text that does.
    std::vector<bool> kept(list.size(), true);
    for (std::size_t i = 0; i < list.size(); ++i) {
        MultipleDetectionList::Record& record = list[i];
        if (scanCompleted && record.hitCount == 0) {
            const DWORD before = record.state;
            record.state += 1;
            kept[i] = before < 2 || record.type == REGPROBLEM_EMPTY_KEYS;
        }
    }
    bool ansi = true;
    const bool looked = list.ForEachText([&](std::size_t i, const std::string& utf8) {
        if (kept[i] && !IsAscii(utf8)) {
            const std::wstring text = platform::text::FromUtf8(utf8);
            ansi = platform::text::FromAnsi(platform::text::ToAnsi(text)) == text;
        }
        return ansi; // one text outside the code page settles it
    });
    if (!looked && ansi)
        return false; // the file could not be read
    // Handed over a piece at a time: the whole text would cost as much again
    // as the records.
    constexpr std::size_t kPiece = 1 << 20;
    std::string bytes(ansi ? "" : kUtf8Mark);
    return list.ForEachText([&](std::size_t i, const std::string& utf8) {
        if (!kept[i])
            return true;
        if (ansi && !IsAscii(utf8))
            bytes += platform::text::ToAnsi(platform::text::FromUtf8(utf8));
        else
            bytes += utf8;
        bytes +=
            "\r\n" + std::to_string(int(list[i].type)) + "\r\n" + std::to_string(int(list[i].state)) + "\r\n";
        if (bytes.size() < kPiece)
            return true;
        const bool written = put(bytes);
        bytes.clear();
        return written;
    }) && (bytes.empty() || put(bytes));
}

std::string RenderRepeatDetection(MultipleDetectionList& list, bool scanCompleted)
{
    std::string all;
    RenderRepeatDetection(list, scanCompleted, [&](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

LogSettings ParseLogSettings(std::wstring_view text)
{
    LogSettings settings;
    const std::string utf8 = platform::text::ToUtf8(text);
    pugi::xml_document doc;
    if (!doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8))
        return settings;

    if (pugi::xml_node s = FirstNamed(doc, "LogSettings")) {
        settings.registry = IsTrue(s.attribute("registry"));
        settings.hosts = IsTrue(s.attribute("hosts"));
        settings.processes = IsTrue(s.attribute("processes"));
        settings.filesystem = IsTrue(s.attribute("filesystem"));
        settings.binary = IsTrue(s.attribute("binary"));
        settings.dword = IsTrue(s.attribute("dword"));
        settings.regsz = IsTrue(s.attribute("regsz"));
    }
    // Each setting goes to the head of its list.
    for (pugi::xml_node n = FirstNamed(doc, "RegKey"); n; n = n.next_sibling("RegKey")) {
        LogRegKeySetting key;
        key.rootKey = RootFromText(Attr(n, "rootKey"));
        key.subKey = Attr(n, "subKey");
        key.recurse = IsTrue(n.attribute("recurse"));
        settings.regKeys.insert(settings.regKeys.begin(), std::move(key));
    }
    for (pugi::xml_node n = FirstNamed(doc, "Directory"); n; n = n.next_sibling("Directory")) {
        LogDirectorySetting folder;
        folder.name = Attr(n, "name");
        folder.recurse = IsTrue(n.attribute("recurse"));
        settings.directories.insert(settings.directories.begin(), std::move(folder));
    }
    return settings;
}

// --------------------------------------------------------------- the module

CSorvaneWrapper::CSorvaneWrapper(IScanResultReciever* results, IScanProgressReciever* progress,
                                 const EngineConfig* config)
    : m_progress(progress), m_results(results), m_config(config)
{
    if (config && !config->programFolder.empty()) {
        m_programFolder = config->programFolder;
    } else {
        m_programFolder = platform::fs::ToWindowsPath(platform::lib::ProgramFolder());
    }
    if (!m_programFolder.empty() && m_programFolder.back() != L'\\')
        m_programFolder += L'\\';
    m_dataFolder = MachineDataFolder(config);
    if (m_dataFolder.empty())
        m_dataFolder = m_programFolder;

    BuildWow64KeyTables();
    ReadFiles();
    m_switches.fill(1);
    ReadRegistrySetting();
    m_log = std::make_unique<LogFile>(m_logSettings);
    m_engine = std::make_unique<CRegistryCleanerEngine>(1, m_log.get(), &m_problems, &m_ignoreTexts,
                                                        &m_ignoreTypes, m_whitelist.keys, m_whitelist.values,
                                                        m_whitelist.valueNames, &m_repeatDetection);
    m_engine->CleanSweep().SetDataFolder(m_dataFolder);
    m_log->SetDataFolder(m_dataFolder);
}

CSorvaneWrapper::~CSorvaneWrapper()
{
    // The engine goes first: its threads are then over, and nothing touches
    // the records while they are written.
    m_engine.reset();
    WriteRepeatDetection();
    try {
        WriteRegistrySetting();
    } catch (const std::exception&) {
        platform::debug::Output(L"Registry module: the category choice could not be saved");
    }
    m_repeatDetection.clear();
    m_log.reset();
}

void CSorvaneWrapper::ReadFiles()
{
    std::string bytes;
    if (ReadFileBytes(m_programFolder + kWhitelistFile, bytes))
        m_whitelist = ParseWhitelist(DecodeModuleText(bytes));
    ReadRepeatDetection();
    if (ReadFileBytes(m_programFolder + kLogSettingsFile, bytes))
        m_logSettings = ParseLogSettings(DecodeModuleText(bytes));
}

void CSorvaneWrapper::ReadRepeatDetection()
{
    // The records' texts stay in the file, which the list keeps open: a
    // scan asks for few of them, and the whole file beside its records
    // would double what they cost. The file is read once, a piece at a
    // time; what it costs follows the records it holds of use, not its
    // lines.
    const auto host = platform::fs::HostPath(m_dataFolder + kRepeatDetectionFile);
    if (!host)
        return;
    // A write that its process's end cut short left its temporary file.
    platform::hostfile::RemoveLeftovers(*host);
    struct stat status {};
    // Tavlo's own file: a link in its place leads where no record of ours is.
    const int fd = platform::hostfile::OpenRegularForReading(*host, O_NOFOLLOW, &status);
    if (fd < 0) {
        if (errno == ELOOP)
            platform::debug::Output(L"Registry module: multipledetction.dat is a symbolic link, which is not "
                                    L"followed: no remembered detection is read from it");
        else if (errno != ENOENT)
            platform::debug::OutputF(L"Registry module: multipledetction.dat could not be read (%S)",
                                     std::strerror(errno));
        return;
    }
    // A file past any list's size is not the module's (the records keep
    // their places in 31 bits).
    if (status.st_size > (off_t(1) << 30)) {
        ::close(fd);
        platform::debug::Output(L"Registry module: multipledetction.dat is too large to be read");
        return;
    }
    m_repeatDetection.AttachFile(fd);
    RepeatDetectionParser parser(m_repeatDetection, true);
    bool read = true;
    try {
        constexpr std::uint64_t kPiece = std::uint64_t(1) << 20;
        const auto size = std::uint64_t(status.st_size);
        for (std::uint64_t done = 0; done < size && !parser.Full();) {
            const std::int64_t got = platform::hostfile::ReadAtMost(
                fd, std::min(kPiece, size - done),
                [&](const char* data, std::size_t n) { parser.Feed(std::string_view(data, n)); });
            if (got <= 0) {
                read = got == 0;
                break;
            }
            done += std::uint64_t(got);
        }
        parser.End();
    } catch (const std::exception&) {
        read = false;
    }
    if (!read) {
        m_repeatDetection.clear();
        platform::debug::Output(L"Registry module: multipledetction.dat could not be read");
        return;
    }
    if (parser.Full())
        platform::debug::OutputF(
            L"Registry module: multipledetction.dat holds more than %zu remembered "
            L"detections; those after them are not read, and the file keeps the first %zu",
            kMostRepeatRecords, kMostRepeatRecords);
    if (parser.Records() != m_repeatDetection.size())
        platform::debug::OutputF(
            L"Registry module: %zu records read from multipledetction.dat, %zu kept: %zu "
            L"name no value or category and are left out, %zu repeat a kept one",
            parser.Records(), m_repeatDetection.size(), parser.LeftOut(),
            parser.Records() - parser.LeftOut() - m_repeatDetection.size());
}

std::wstring CSorvaneWrapper::SettingsKeyPath() const
{
    std::wstring path = m_config->userKeyPath;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path + kScanSettingsKey;
}

void CSorvaneWrapper::ReadRegistrySetting()
{
    if (!m_config || !m_config->userRootKey)
        return;
    std::vector<std::uint8_t> data;
    DWORD type = REG_NONE;
    // Only a value of the form this module writes is taken; a choice made
    // while Wine held the machine answers from where it waits.
    if (reg::pending::Query(m_config->userRootKey, SettingsKeyPath(), kRegistrySettingValue, &type, &data) ==
            LONG(ERROR_SUCCESS) &&
        type == REG_BINARY && data.size() == m_switches.size())
        std::copy(data.begin(), data.end(), m_switches.begin());
}

LONG CSorvaneWrapper::WriteRegistrySetting()
{
    if (!m_config || !m_config->userRootKey)
        return ERROR_SUCCESS;
    // While Wine holds the machine the choice waits to be written when it
    // lets go, rather than be lost.
    const LONG rc = reg::pending::Set(m_config->userRootKey, SettingsKeyPath(), kRegistrySettingValue,
                                      REG_BINARY, m_switches.data(), m_switches.size());
    if (rc != LONG(ERROR_SUCCESS))
        platform::debug::Output(L"Registry module: the category choice could not be saved");
    return rc;
}

bool ForgetRepeatDetection(const EngineConfig* config)
{
    std::wstring folder = MachineDataFolder(config);
    if (folder.empty()) {
        folder = platform::fs::ToWindowsPath(platform::lib::ProgramFolder());
        if (!folder.empty() && folder.back() != L'\\')
            folder += L'\\';
    }
    const auto host = platform::fs::HostPath(folder + kRepeatDetectionFile);
    if (!host)
        return false;
    std::error_code ec;
    std::filesystem::remove(*host, ec);
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(*host, ec));
}

void CSorvaneWrapper::WriteRepeatDetection() noexcept
{
    // An empty list leaves an existing file as it is.
    if (m_repeatDetection.empty())
        return;
    // Replaced in one step, written a piece at a time: a file that cannot be
    // written (the disk full, the memory short) leaves the old one as it
    // was, and no part of the new one behind.
    int error = 0;
    try {
        const auto host = platform::fs::HostPath(m_dataFolder + kRepeatDetectionFile);
        std::error_code made;
        if (host)
            std::filesystem::create_directories(host->parent_path(), made); // the data folder, on first use
        if (!host) {
            error = ENOENT;
        } else if (!platform::hostfile::ReplaceFile(*host, 0644, [&](int fd) {
                       try {
                           return RenderRepeatDetection(m_repeatDetection, ScanCompleted(),
                                                        [fd](std::string_view piece) {
                                                            return platform::hostfile::WriteAll(fd, piece);
                                                        });
                       } catch (const std::bad_alloc&) {
                           errno = ENOMEM;
                       } catch (const std::exception&) {
                           errno = EIO;
                       }
                       return false;
                   })) {
            error = errno != 0 ? errno : EIO;
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    } catch (const std::exception&) {
        error = EIO;
    }
    if (error != 0)
        platform::debug::OutputF(L"Registry module: multipledetction.dat could not be written (%S); the file "
                                 L"is left as it was",
                                 std::strerror(error));
}

// ------------------------------------------------------------------ events

void CSorvaneWrapper::OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case REGSCAN_SCAN_DONE:
        // The fixes after the next scan begin a backup set of their own.
        if (m_engine)
            m_engine->CleanSweep().EndBackupSet();
        [[fallthrough]];
    case REGSCAN_FIX_DONE:
        if (wParam == 0)
            m_scanCompleted.store(1);
        m_scanDone.Set();
        break;
    case REGSCAN_SCAN_ITEM:
        if (m_progress && lParam)
            m_progress->SetProgress(
                new CScanProgressRegistry(reinterpret_cast<const wchar_t*>(lParam), m_category.load()));
        break;
    case REGSCAN_PROBLEM_FOUND:
        if (m_results && lParam)
            m_results->OnScanResult(
                new CScanResultRegistry(reinterpret_cast<CRegistryProblem*>(lParam), this));
        break;
    case REGSCAN_CATEGORY_START:
        m_category.store(static_cast<DWORD>(lParam));
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------- fixes

DWORD CSorvaneWrapper::FixProblem(IScanResult* result, ICleanProgressReciever* receiver)
{
    return FixProblems({result}, receiver);
}

DWORD CSorvaneWrapper::FixProblems(const std::vector<IScanResult*>& results, ICleanProgressReciever* receiver)
{
    // The problems go to the engine together: it writes each hive once per
    // batch of them instead of once per fix.
    std::vector<IScanResult*> owners;
    std::vector<const CRegistryProblem*> problems;
    for (IScanResult* result : results) {
        if (!result || result->GetType() != kResultTypeRegistry)
            continue;
        auto* registry = dynamic_cast<IScanResultRegistry*>(result);
        CRegistryProblem* problem = registry ? registry->GetProblem() : nullptr;
        if (!problem || !m_engine) {
            result->SetCleanState(kCleanStateFailed);
            continue;
        }
        owners.push_back(result);
        problems.push_back(problem);
    }
    if (problems.empty())
        return kCleanFinishedOk;

    bool machineInUse = false;
    m_engine->FixProblems(
        problems,
        [&](std::size_t i) {
            if (receiver)
                receiver->SetProgress(new CCleanProgress(1, problems[i]->key()));
        },
        [&](std::size_t i, const CRegistryCleanerEngine::FixOutcome& outcome) {
            const bool fixed = outcome.code == LONG(ERROR_SUCCESS);
            if (!fixed)
                platform::debug::Output(platform::text::Format(
                    L"Registry module: %s was not fixed (error %d)%s%s", problems[i]->ProblemText().c_str(),
                    int(outcome.code), outcome.reason.empty() ? L"" : L": ", outcome.reason.c_str()));
            if (m_log) {
                auto item = std::make_unique<CRegFoundLogItem>(*problems[i]);
                item->cleaned = fixed ? 1 : 0;
                m_log->AddDetectedItem(std::move(item));
            }
            machineInUse = machineInUse || outcome.code == LONG(ERROR_SHARING_VIOLATION);
            owners[i]->SetCleanFailure(outcome.reason);
            owners[i]->SetCleanState(fixed ? kCleanStateCleaned : kCleanStateFailed);
        },
        [&] { return receiver && !receiver->IsCleaning(); });
    return machineInUse ? kCleanFinishedMachineInUse : kCleanFinishedOk;
}

std::wstring CSorvaneWrapper::GetTechLogText()
{
    if (!m_log)
        return std::wstring();
    // Each request shows the machine as it is now, not the last one twice.
    m_log->ClearSystemSections();
    m_log->Collect();
    return m_log->Render();
}

IRegistryModule* CreateRegistryModule(const ScanModuleContext& context)
{
    try {
        return new CSorvaneWrapper(context.resultReceiver, context.progressReceiver, context.config);
    } catch (const std::exception&) {
        platform::debug::Output(L"Registry module: could not be created");
        return nullptr;
    }
}
