// SystemRestoreModule.cpp - restore points through the client library and
// the platform's System Restore calls.
#include "maintenance/SystemRestoreModule.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "platform/debug.h"
#include "platform/errortext.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace rp = platform::restore;

// ---------------------------------------------------------------- client

CSystemRestoreClient::CSystemRestoreClient()
{
    // Loaded once for the object's life. Without the library, MakePoint and RemovePoint answer
    // ERROR_MOD_NOT_FOUND.
    m_library = platform::lib::LoadLibrary(rp::kClientLibrary);
    if (!m_library)
        return;
    // A missing export stays null and is checked on each call, which then answers
    // ERROR_PROC_NOT_FOUND.
    m_setRestorePoint = reinterpret_cast<rp::SetRestorePointFn>(
        platform::lib::GetProcAddress(m_library, rp::kSetRestorePointExport));
    m_removeRestorePoint = reinterpret_cast<rp::RemoveRestorePointFn>(
        platform::lib::GetProcAddress(m_library, rp::kRemoveRestorePointExport));
}

CSystemRestoreClient::~CSystemRestoreClient()
{
    if (m_library)
        platform::lib::FreeLibrary(m_library);
}

// Makes a point with two calls to the client's export: one opens a system change of the given
// type, the other closes it.
DWORD CSystemRestoreClient::MakePoint(const std::wstring& description, DWORD type, DWORD* sequence)
{
    // Zeroed first, so a caller that reads it after a failure sees 0.
    if (sequence)
        *sequence = 0;
    if (!m_library)
        return ERROR_MOD_NOT_FOUND;
    if (!m_setRestorePoint)
        return ERROR_PROC_NOT_FOUND;
    rp::RESTOREPOINTINFOW info{};
    rp::STATEMGRSTATUS status{};
    info.dwEventType = rp::BEGIN_SYSTEM_CHANGE;
    info.dwRestorePtType = type;
    // At most kDescriptionChars - 1 characters are copied into the zeroed structure, so the
    // description always ends in a zero.
    const std::size_t n = std::min(description.size(), rp::kDescriptionChars - 1);
    std::copy_n(description.begin(), n, info.szDescription);
    // If the opening call fails but its status holds no error code, the failure is reported as
    // ERROR_FUNCTION_FAILED rather than as success.
    if (!m_setRestorePoint(&info, &status))
        return status.nStatus != ERROR_SUCCESS ? status.nStatus : DWORD(ERROR_FUNCTION_FAILED);
    // Handed out before the closing call, so a failed close still tells which number the point
    // got.
    if (sequence)
        *sequence = DWORD(status.llSequenceNumber);
    // The closing call names the point by the sequence number the opening call returned.
    info.dwEventType = rp::END_SYSTEM_CHANGE;
    info.llSequenceNumber = status.llSequenceNumber;
    if (!m_setRestorePoint(&info, &status))
        return status.nStatus != ERROR_SUCCESS ? status.nStatus : DWORD(ERROR_FUNCTION_FAILED);
    return ERROR_SUCCESS;
}

DWORD CSystemRestoreClient::RemovePoint(DWORD sequence)
{
    if (!m_library)
        return ERROR_MOD_NOT_FOUND;
    if (!m_removeRestorePoint)
        return ERROR_PROC_NOT_FOUND;
    // The export's code is passed through unchanged.
    return m_removeRestorePoint(sequence);
}

std::wstring CSystemRestoreClient::ReasonText(DWORD code)
{
    // Turns the codes this module and its calls give into a sentence for the log and the page. Any
    // other code gets the system's message and its number, as in "... (error 5)".
    switch (code) {
    case ERROR_MOD_NOT_FOUND:
        return L"the restore point client library " + std::wstring(rp::kClientLibrary) + L" is not there";
    case ERROR_PROC_NOT_FOUND:
        return L"the restore point client library lacks " +
               platform::text::FromUtf8(rp::kSetRestorePointExport);
    case ERROR_SHARING_VIOLATION:
        return L"a Wine server holds the machine's registry";
    case ERROR_READ_FAULT:
        // What a point is made of, or an Undo point: the hives.
        return L"a registry file of the machine cannot be read";
    case ERROR_NO_MORE_ITEMS:
        return L"no number is free for a new restore point";
    case ERROR_STOPPED_ON_SYMLINK:
        // Names the restore folder under the prefix root, the path where a link makes the calls
        // stop.
        return platform::text::FromUtf8(rp::Folder(platform::prefix::Root()).string()) +
               L" is a symbolic link, which is not followed";
    default: {
        return platform::SystemErrorLine(code) + L" (error " + std::to_wstring(code) + L")";
    }
    }
}

// ---------------------------------------------------------------- module

namespace {

// Runs `work` on a worker thread of its own and waits for it, as listing
// and roll back always have; a thread that cannot start fails the call.
template <class Work> bool OnWorkerThread(Work work)
{
    // ok is written only by the worker and read after join, which orders the two. A thread that
    // cannot be created throws, and that is caught here as a failure.
    bool ok = false;
    try {
        std::thread worker([&] { ok = work(); });
        worker.join();
    } catch (...) {
        return false;
    }
    return ok;
}

} // namespace

bool CSystemRestoreModule::EnumerateRestorePoints(std::vector<RestorePointRecord>* points)
{
    if (!points)
        return false;
    // Found points are appended to what *points already holds. On failure nothing is appended.
    return OnWorkerThread([points] {
        std::vector<rp::RestorePoint> found;
        const DWORD r = rp::List(&found);
        if (r != ERROR_SUCCESS) {
            platform::debug::OutputF(L"restore points: the list cannot be read: %s",
                                     CSystemRestoreClient::ReasonText(r).c_str());
            return false;
        }
        for (const rp::RestorePoint& p : found) {
            // Cancelled operations are never listed, and RestoreSystem drops them from its
            // removable points by the same test.
            if (p.restorePointType == rp::CANCELLED_OPERATION)
                continue;
            points->push_back(RestorePointRecord{p.description, p.sequenceNumber,
                                                 CreationTimeText(p.creationTime), p.restorePointType,
                                                 p.eventType});
        }
        return true;
    });
}

bool CSystemRestoreModule::RemoveRestorePoint(DWORD sequenceNumber)
{
    // A failure is logged with its reason and reported only as false. The module keeps no record
    // of it.
    const DWORD r = m_client.RemovePoint(sequenceNumber);
    if (r != ERROR_SUCCESS)
        platform::debug::OutputF(L"restore points: point %u was not removed: %s", sequenceNumber,
                                 CSystemRestoreClient::ReasonText(r).c_str());
    return r == ERROR_SUCCESS;
}

bool CSystemRestoreModule::RestoreSystem(DWORD sequenceNumber)
{
    // Cleared first, so after a success the module holds no earlier failure.
    m_restoreFailure = RestoreFailure{};
    RestoreFailure failure;
    const bool ok = OnWorkerThread([sequenceNumber, &failure] {
        rp::RollBackFailure why;
        const DWORD r = rp::RollBack(sequenceNumber, &why);
        if (r != ERROR_SUCCESS) {
            // Collected on the worker into a local, then stored on this thread once the worker has
            // been joined.
            failure = RestoreFailure{CSystemRestoreClient::ReasonText(r),
                                     why.hivesChanged,
                                     platform::text::FromUtf8(why.folder.string()),
                                     why.neededBytes,
                                     why.freeBytes,
                                     {}};
            // The removable points the roll back reports, each with its byte count. Cancelled ones
            // are left out because a caller could never have seen them listed.
            for (const rp::RollBackFailure::Removable& other : why.removable) {
                const rp::RestorePoint& p = other.point;
                if (p.restorePointType != rp::CANCELLED_OPERATION) // never listed
                    failure.removable.push_back(
                        {RestorePointRecord{p.description, p.sequenceNumber, CreationTimeText(p.creationTime),
                                            p.restorePointType, p.eventType},
                         other.bytes});
            }
            platform::debug::OutputF(L"restore points: no roll back to point %u: %s", sequenceNumber,
                                     failure.cause.c_str());
        }
        return r == ERROR_SUCCESS;
    });
    // A worker that never ran leaves no cause, so a general cause is given. m_restoreFailure is
    // set only when the roll back fails.
    if (!ok && failure.cause.empty())
        failure.cause = L"the roll back could not be started";
    if (!ok)
        m_restoreFailure = failure;
    return ok;
}

bool CSystemRestoreModule::AddRestorePoint(const std::wstring& description, RestorePointRecord* record)
{
    // Cleared first, so it stays empty after a success or when the client is missing.
    m_addFailure.clear();
    DWORD sequence = 0;
    const DWORD r = m_client.MakePoint(description, rp::MODIFY_SETTINGS, &sequence);
    if (r != ERROR_SUCCESS) {
        const std::wstring why = CSystemRestoreClient::ReasonText(r);
        platform::debug::OutputF(L"restore points: no point was made: %s", why.c_str());
        // Without the client no point is ever made here: the page says so
        // in its own words.
        if (r != ERROR_MOD_NOT_FOUND && r != ERROR_PROC_NOT_FOUND)
            m_addFailure = why;
        return false;
    }
    // Built from the request, not read back: the description is cut as MakePoint cuts it, the
    // creation time is left empty, and the record carries the type asked for with
    // END_SYSTEM_CHANGE as its last event.
    if (record)
        *record = RestorePointRecord{description.substr(0, rp::kDescriptionChars - 1), sequence, L"",
                                     rp::MODIFY_SETTINGS, rp::END_SYSTEM_CHANGE};
    return true;
}

ISystemRestoreModule* CreateSystemRestoreModule()
{
    // The caller owns the new module.
    return new CSystemRestoreModule;
}

// ------------------------------------------------------------ creation time

std::wstring CreationTimeText(const std::wstring& wmiTime)
{
    // The text must run past the 14 digits of year, month, day, hour, minute and second, since the
    // WMI form continues after them. A text of 14 characters or fewer gives empty text.
    if (wmiTime.size() <= 14)
        return {};
    int field[6] = {};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    // Fixed widths 4, 2, 2, 2, 2, 2 read exactly the first 14 characters. Any non-digit among them
    // gives empty text.
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < widths[i]; ++k, ++at) {
            const wchar_t c = wmiTime[at];
            if (c < L'0' || c > L'9')
                return {};
            field[i] = field[i] * 10 + (c - L'0');
        }
    }
    std::tm utc{};
    utc.tm_year = field[0] - 1900;
    utc.tm_mon = field[1] - 1;
    utc.tm_mday = field[2];
    utc.tm_hour = field[3];
    utc.tm_min = field[4];
    utc.tm_sec = field[5];
    // The text is UTC: timegm reads it as such, and localtime applies the
    // zone's offset of that very date, daylight saving included.
    const std::time_t t = ::timegm(&utc);
    std::tm local{};
    // A time that cannot be converted gives empty text rather than a wrong one.
    if (t == std::time_t(-1) || !::localtime_r(&t, &local))
        return {};
    // "%m/%d/%Y %I:%M:%S %p" as the C locale writes it, whatever locale the
    // program runs under.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    return platform::text::Format(L"%02d/%02d/%04d %02d:%02d:%02d %s", local.tm_mon + 1, local.tm_mday,
                                  local.tm_year + 1900, hour12, local.tm_min, local.tm_sec,
                                  local.tm_hour < 12 ? L"AM" : L"PM");
}
