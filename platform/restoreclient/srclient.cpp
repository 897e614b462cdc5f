// srclient.cpp - the restore point client library: the two calls programs
// bind by name, on the restore points of the machine prefix
// (platform/restore.h).
#include "platform/lasterror.h"
#include "platform/restore.h"

#include <string>

using namespace platform::restore;

namespace {

// The description up to its terminator, within the field.
std::wstring DescriptionOf(const RESTOREPOINTINFOW& info)
{
    std::size_t n = 0;
    while (n < kDescriptionChars - 1 && info.szDescription[n] != 0)
        ++n;
    return std::wstring(info.szDescription, n);
}

} // namespace

// Begins a system change (a new point; its number comes back in the status)
// or ends one (the point is complete, or removed when its type is
// CANCELLED_OPERATION). TRUE on success; otherwise FALSE with the reason in
// the status and as the last error.
extern "C" __attribute__((visibility("default"))) BOOL SRSetRestorePointW(RESTOREPOINTINFOW* info,
                                                                          STATEMGRSTATUS* status)
{
    DWORD result = ERROR_INVALID_PARAMETER;
    DWORD sequence = 0;
    if (info && status) {
        switch (info->dwEventType) {
        case BEGIN_SYSTEM_CHANGE:
            result = Begin(DescriptionOf(*info), info->dwRestorePtType, &sequence);
            break;
        case END_SYSTEM_CHANGE:
            sequence = DWORD(info->llSequenceNumber);
            result = info->llSequenceNumber > 0 && info->llSequenceNumber <= 0xFFFFFFFFll
                         ? End(sequence, info->dwRestorePtType)
                         : ERROR_INVALID_DATA;
            break;
        default:
            result = ERROR_INVALID_DATA;
            break;
        }
    }
    if (status) {
        status->nStatus = result;
        status->llSequenceNumber = sequence;
    }
    platform::SetLastError(result);
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

// Removes a point: ERROR_SUCCESS, ERROR_INVALID_DATA for an unknown number,
// or the reason it failed.
extern "C" __attribute__((visibility("default"))) DWORD SRRemoveRestorePoint(DWORD sequenceNumber)
{
    return Remove(sequenceNumber);
}
