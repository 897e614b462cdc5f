// LoggingManager.cpp - the event queue, the log settings and LogSettings.xml.
#include "LoggingManager.h"

#include <algorithm>

#include <pugixml.hpp>

#include "CriticalSectionLock.h"
#include "IAppPathManager.h"
#include "ICommonLogger.h"
#include "IFileUtil.h"
#include "IMalDBWrapper.h"
#include "ISignatureManager.h"
#include "IStorageSink.h"
#include "ISwitchyard.h"
#include "SupportLog.h"
#include "UtilityIds.h"
#include "platform/debug.h"
#include "platform/errortext.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace {

// Only the exact text "true", in any case, counts; a missing attribute has an empty value and so
// counts as false, as does "1" or "yes".
bool IsTrue(const pugi::xml_attribute& attribute)
{
    return platform::text::EqualsNoCase(platform::text::FromUtf8(attribute.value()), L"true");
}

// Searches the whole document depth-first and returns the first element with that exact,
// case-sensitive name, at any depth; a null node when there is none.
pugi::xml_node FirstElementNamed(const pugi::xml_document& doc, const char* name)
{
    return doc.find_node([name](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::string_view(node.name()) == name;
    });
}

} // namespace

// ------------------------------------------------------------ log state

CLoggingManager::CThreadSafetyAdvisor::CThreadSafetyAdvisor(ISwitchyard* host)
    : signatureManager(ExtService<ISignatureManager>(host, IID_ISignatureManager)),
      fileUtil(ExtService<IFileUtil>(host, IID_IFileUtil)),
      appPathManager(ExtService<IAppPathManager>(host, IID_IAppPathManager)),
      malDb(ExtService<IMalDBWrapper>(host, IID_IMalDBWrapper)),
      commonLogger(ExtService<CExtUnknown>(host, IID_ICommonLogger))
{
    // The init code is read only when the host offers a storage sink; otherwise it keeps its
    // default of 0.
    if (const auto sink = ExtService<IStorageSink>(host, IID_IStorageSink))
        sink->GetValue(L"CorvathInitCode", &initCode);
    // LogSettings.xml sits beside the main program.
    if (fileUtil)
        LoadLogSettings(fileUtil->GetModuleFolder() + L"\\LogSettings.xml");
    // Every section is on until the caller chooses, whatever the file said.
    sections = LOG_SECTION_REGISTRY | LOG_SECTION_HOSTS | LOG_SECTION_PROCESSES | LOG_SECTION_FILESYSTEM |
               LOG_SECTION_INTERNETFILES;
}

CLoggingManager::CThreadSafetyAdvisor::~CThreadSafetyAdvisor() = default;

void CLoggingManager::CThreadSafetyAdvisor::LoadLogSettings(const std::wstring& path)
{
    // The lock is taken before the queues are cleared, so no reader sees the queues half-loaded.
    CriticalSectionLock guard(lock);
    // The queues are emptied even when the file is missing or does not parse; a failed load leaves
    // no folders and no extensions.
    extensions.clear();
    folders.clear();
    const auto host = platform::fs::HostPath(path);
    std::string bytes;
    if (!host || !platform::hostfile::ReadRegularFile(*host, bytes))
        return;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size()))
        return;
    // Sections change only when a LogSettings element exists; without one the mask keeps its
    // earlier value.
    if (pugi::xml_node settings = FirstElementNamed(doc, "LogSettings")) {
        sections = 0;
        if (IsTrue(settings.attribute("registry")))
            sections |= LOG_SECTION_REGISTRY;
        if (IsTrue(settings.attribute("hosts")))
            sections |= LOG_SECTION_HOSTS;
        if (IsTrue(settings.attribute("processes")))
            sections |= LOG_SECTION_PROCESSES;
        if (IsTrue(settings.attribute("filesystem")))
            sections |= LOG_SECTION_FILESYSTEM;
        if (IsTrue(settings.attribute("internetfiles")))
            sections |= LOG_SECTION_INTERNETFILES;
    }
    // Only the first Directory element and the Directory elements that are its siblings are read;
    // Directory elements under another parent are skipped.
    for (pugi::xml_node dir = FirstElementNamed(doc, "Directory"); dir; dir = dir.next_sibling("Directory")) {
        auto record = std::make_unique<LogDirectoryRecord>();
        // A Directory without a name queues an empty folder.
        record->folder = platform::text::FromUtf8(dir.attribute("name").value());
        record->recurse = IsTrue(dir.attribute("recurse")) ? 1 : 0;
        folders.push_back(std::move(record));
    }
    for (pugi::xml_node ext = FirstElementNamed(doc, "InternetFile_Ext"); ext;
         ext = ext.next_sibling("InternetFile_Ext"))
        extensions.push_back(platform::text::FromUtf8(ext.attribute("ext").value()));
}

// ------------------------------------------------------------- manager

CLoggingManager::CLoggingManager(ISwitchyard* host)
    : m_appPathManager(ExtService<IAppPathManager>(host, IID_IAppPathManager)),
      m_state(std::make_unique<CThreadSafetyAdvisor>(host))
{
}

// Every job holds a reference, so the jobs have ended, or the last one
// (whose release brought us here) is ending on its own thread: the group
// joins the others and lets that one end by itself.
CLoggingManager::~CLoggingManager() = default;

std::wstring CLoggingManager::SystemMessage(DWORD errorCode)
{
    std::wstring text = platform::SystemErrorText(errorCode);
    // The table's texts end with a line end; a code it lacks gets a plain
    // fallback without one, which is no system text.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, L"\r\n") != 0)
        return std::wstring();
    std::erase_if(text, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
    return text;
}

CLoggingManager::CLogController::CLogController(LONG jobId, ILogObserver* observer)
    : CCorvathController(jobId), m_observer(Ref<ILogObserver>::Share(observer))
{
}

LONG CLoggingManager::StartLog(const std::wstring& outputPath, const std::wstring& appVersion,
                               LONG sectionsOff, ILogObserver* observer, LONG productId, LONG vendorId)
{
    return NoThrow(LONG(0), [&]() -> LONG {
        if (!observer)
            return 0;
        CLogController* controller = nullptr;
        {
            CriticalSectionLock guard(m_state->m_lock);
            // Ids count up from 1, so a returned 0 always means that no job was started.
            const LONG id = ++m_state->m_lastJobId;
            auto made = std::make_unique<CLogController>(id, observer);
            m_state->m_controllers[id] = made.get();
            // The map holds a raw pointer; the controller is released from the unique_ptr only
            // after the map insert succeeded, so a throwing insert frees it.
            controller = made.release();
        }
        const LONG jobId = controller->GetId();
        // The job keeps the service alive until its very end, so an observer
        // that lets go of the service when told never pulls the state from
        // under the job.
        if (!NoThrow([&] {
                // The status is set before the thread starts, so the job never runs with an unset
                // status.
                controller->SetStatus(1);
                // The strings are captured by value because the caller's references may be gone
                // before the thread runs.
                m_jobs.Start([self = Ref<CLoggingManager>::Share(this), controller, outputPath, appVersion,
                              sectionsOff, productId, vendorId] {
                    self->RunLogJob(controller, outputPath, appVersion, sectionsOff, productId, vendorId);
                });
            })) {
            // If the thread could not start, the controller is removed again and the caller gets
            // 0, as for a null observer.
            m_state->RemoveController(controller);
            return 0;
        }
        return jobId;
    });
}

void CLoggingManager::RunLogJob(CLogController* controller, std::wstring outputPath, std::wstring appVersion,
                                LONG sectionsOff, LONG productId, LONG vendorId)
{
    std::string document;
    NoThrow([&] {
        // The whole document is built under the state lock, so events and settings cannot change
        // partway through; the file is written after the lock is released.
        CriticalSectionLock guard(m_state->lock);
        document = supportlog::BuildDocument(*this, appVersion, sectionsOff, productId, vendorId);
    });
    // An empty document, for example when building it threw, skips the file; the observer is still
    // told the job completed.
    if (!document.empty()) {
        // CREATE_ALWAYS replaces any existing file, so a failed write can leave a truncated log
        // behind.
        HANDLE file = platform::fs::CreateFile(outputPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            // A short write or a failed flush is only reported to the debugger; the observer gets
            // the same OnLogComplete either way.
            if (!platform::fs::WriteFile(file, document.data(), DWORD(document.size()), &written) ||
                written != document.size() || !platform::fs::FlushFileBuffers(file))
                platform::debug::OutputF(L"Technical-support log %s: not completely written\n",
                                         outputPath.c_str());
            platform::fs::CloseHandle(file);
        } else {
            platform::debug::OutputF(L"Technical-support log %s: cannot be created\n", outputPath.c_str());
        }
    }
    // An observer that throws must not stop the cleanup that follows; the controller is stopped
    // before it is removed.
    NoThrow([&] { controller->Observer()->OnLogComplete(); });
    controller->Stop();
    m_state->RemoveController(controller);
}

void CLoggingManager::LogDebugMessage(const std::wstring& event, const std::wstring& data,
                                      const std::wstring& systemMessage, const std::wstring& malwareName,
                                      const std::wstring& oldData)
{
    // Out of memory: the event is lost, nothing else changes.
    NoThrow([&] {
        // The record is built before the lock is taken, so allocation happens outside the critical
        // section.
        auto record = std::make_unique<LogMessageRecord>(
            LogMessageRecord{event, data, systemMessage, malwareName, oldData});
        CriticalSectionLock guard(m_state->lock);
        // The queue keeps the newest events: a long-lived engine logs without
        // end, and a support log needs the recent past only.
        while (m_state->messages.size() >= kMaxQueuedMessages)
            m_state->messages.pop_front();
        m_state->messages.push_back(std::move(record));
    });
}

void CLoggingManager::LogEvent(const std::wstring& event, const std::wstring& data, DWORD errorCode,
                               const std::wstring& malwareName, const std::wstring& oldData)
{
    // A code with no system text yields an empty system message, not the fallback text.
    NoThrow([&] { LogDebugMessage(event, data, SystemMessage(errorCode), malwareName, oldData); });
}

void CLoggingManager::AddInternetFileExtension(const std::wstring& extension)
{
    NoThrow([&] {
        CriticalSectionLock guard(m_state->lock);
        m_state->extensions.push_back(extension);
    });
}

void CLoggingManager::AddDirectory(const std::wstring& folder, LONG recurse)
{
    NoThrow([&] {
        auto record = std::make_unique<LogDirectoryRecord>(LogDirectoryRecord{folder, recurse});
        CriticalSectionLock guard(m_state->lock);
        m_state->folders.push_back(std::move(record));
    });
}

void CLoggingManager::SetScanSettings(LONG flag0, LONG flag1, LONG flag2, LONG flag3, LONG flag4, LONG flag5,
                                      LONG flag6, LONG flag7, LONG flag8, LONG flag9)
{
    const LONG flags[] = {flag0, flag1, flag2, flag3, flag4, flag5, flag6, flag7, flag8, flag9};
    DWORD mask = 0;
    // Argument i sets bit i; for example, nonzero flag0 and flag3 give a mask of 0x9.
    for (int i = 0; i < 10; ++i)
        if (flags[i])
            mask |= 1u << i;
    CriticalSectionLock guard(m_state->lock);
    m_state->scanSettings = mask;
}

void CLoggingManager::ApplyScanOptions(IScanOptions* options)
{
    if (!options)
        return;
    // The argument order decides the bits: GetOption4 lands in bit 2 and GetOption2 in bit 3, so
    // reordering these calls changes the mask.
    SetScanSettings(options->GetOption0(), options->GetOption1(), options->GetOption4(),
                    options->GetOption2(), options->GetOption5(), options->GetOption9(),
                    options->GetOption6(), options->GetOption8(), options->GetOption7(),
                    options->GetOption10());
}

// The parameter order differs from the order the constructor lists the sections in; all-zero
// arguments turn every section off and replace what LogSettings.xml set.
void CLoggingManager::SetLogSections(LONG registry, LONG processes, LONG hosts, LONG filesystem,
                                     LONG internetFiles)
{
    DWORD mask = 0;
    if (registry)
        mask |= LOG_SECTION_REGISTRY;
    if (processes)
        mask |= LOG_SECTION_PROCESSES;
    if (hosts)
        mask |= LOG_SECTION_HOSTS;
    if (filesystem)
        mask |= LOG_SECTION_FILESYSTEM;
    if (internetFiles)
        mask |= LOG_SECTION_INTERNETFILES;
    CriticalSectionLock guard(m_state->lock);
    m_state->sections = mask;
}

LONG CLoggingManager::HasQueuedMessages()
{
    CriticalSectionLock guard(m_state->lock);
    return m_state->messages.empty() ? 0 : 1;
}

LONG CLoggingManager::HasScanSettings()
{
    CriticalSectionLock guard(m_state->lock);
    // Nonzero when any of the ten flags was set by the last SetScanSettings or ApplyScanOptions
    // call.
    return m_state->scanSettings != 0 ? 1 : 0;
}
