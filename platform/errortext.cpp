// errortext.cpp - a small message table for the Win32 codes that the program
// meets: file, folder, registry, service and wait errors. Texts read as the
// system's English messages; codes outside the table get a plain fallback.
#include "platform/errortext.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

// One table row. text points at a string literal, so Find can hand out pointers that stay valid
// for the whole program.
struct ErrorText {
    DWORD code;
    const wchar_t* text;
};

// Sorted by code for the binary search below.
constexpr ErrorText kErrorTexts[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {11, L"An attempt was made to load a program with an incorrect format."},
    {12, L"The access code is invalid."},
    {13, L"The data is invalid."},
    {14, L"Not enough storage is available to complete this operation."},
    {15, L"The system cannot find the drive specified."},
    {16, L"The directory cannot be removed."},
    {17, L"The system cannot move the file to a different disk drive."},
    {18, L"There are no more files."},
    {19, L"The media is write protected."},
    {21, L"The device is not ready."},
    {23, L"Data error (cyclic redundancy check)."},
    {25, L"The drive cannot locate a specific area or track on the disk."},
    {29, L"The system cannot write to the specified device."},
    {30, L"The system cannot read from the specified device."},
    {31, L"A device attached to the system is not functioning."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {33, L"The process cannot access the file because another process has locked a portion of the file."},
    {38, L"Reached the end of the file."},
    {39, L"The disk is full."},
    {50, L"The request is not supported."},
    {53, L"The network path was not found."},
    {80, L"The file exists."},
    {82, L"The directory or file cannot be created."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {110, L"The system cannot open the device or file specified."},
    {111, L"The file name is too long."},
    {112, L"There is not enough space on the disk."},
    {120, L"This function is not supported on this system."},
    {121, L"The semaphore timeout period has expired."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {124, L"The system call level is not correct."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {131, L"An attempt was made to move the file pointer before the beginning of the file."},
    {145, L"The directory is not empty."},
    {160, L"One or more arguments are not correct."},
    {161, L"The specified path is invalid."},
    {170, L"The requested resource is in use."},
    {183, L"Cannot create a file when that file already exists."},
    {193, L"The program is not a valid application."},
    {203, L"The system could not find the environment option that was entered."},
    {206, L"The filename or extension is too long."},
    {230, L"The pipe state is invalid."},
    {232, L"The pipe is being closed."},
    {234, L"More data is available."},
    {258, L"The wait operation timed out."},
    {259, L"No more data is available."},
    {267, L"The directory name is invalid."},
    {288, L"Attempt to release mutex not owned by caller."},
    {298, L"Too many posts were made to a semaphore."},
    {681, L"The create operation stopped after reaching a symbolic link."},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, L"Overlapped I/O event is not in a signaled state."},
    {997, L"Overlapped I/O operation is in progress."},
    {998, L"Invalid access to memory location."},
    {1004, L"Invalid flags."},
    {1005, L"The volume does not contain a recognized file system."},
    {1006, L"The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1009, L"The configuration registry database is corrupt."},
    {1010, L"The configuration registry key is invalid."},
    {1011, L"The configuration registry key could not be opened."},
    {1012, L"The configuration registry key could not be read."},
    {1013, L"The configuration registry key could not be written."},
    {1014, L"One of the files in the registry database had to be recovered."},
    {1015, L"The registry is corrupted."},
    {1016, L"An I/O operation initiated by the registry failed unrecoverably."},
    {1017, L"The system has attempted to load or restore a file into the registry, but the specified file is "
           L"not in a registry file format."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, L"Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1058, L"The service cannot be started, either because it is disabled or because it has no enabled "
           L"devices associated with it."},
    {1060, L"The specified service does not exist as an installed service."},
    {1115, L"A system shutdown is in progress."},
    {1168, L"Element not found."},
    {1223, L"The operation was canceled by the user."},
    {1225, L"The remote computer refused the network connection."},
    {1314, L"A required privilege is not held by the client."},
    {1392, L"The file or directory is corrupted and unreadable."},
    {1393, L"The disk structure is corrupted and unreadable."},
    {1400, L"Invalid window handle."},
    {1460, L"This operation returned because the timeout period expired."},
    {1784, L"The supplied user buffer is not valid for the requested operation."},
    {1804, L"The specified datatype is invalid."},
    {1921, L"The name of the file cannot be resolved by the system."},
    {3010,
     L"The requested operation is successful. Changes will not be effective until the system is rebooted."},
    {4390, L"The file or directory is not a reparse point."},
};

// Requires strictly increasing codes, which rejects both a row out of order and a duplicate code.
// Example: putting {7, ...} after {8, ...} fails at that pair because 8 >= 7.
constexpr bool IsSortedByCode()
{
    // Compares each row with the one before it, starting at the second row, so a table of zero or
    // one row passes.
    for (std::size_t i = 1; i < std::size(kErrorTexts); ++i)
        if (kErrorTexts[i - 1].code >= kErrorTexts[i].code)
            return false;
    return true;
}
// Adding a row in the wrong place stops the build here rather than making Find miss codes at run
// time.
static_assert(IsSortedByCode(), "the error table must stay sorted by code");

// A binary search over the sorted table. lower_bound gives the first row whose code is not below
// the sought one, so an exact-match check is still needed.
const ErrorText* Find(DWORD code)
{
    // The lambda takes the row first and the key second, which is the argument order lower_bound
    // passes to its comparator.
    auto it = std::lower_bound(std::begin(kErrorTexts), std::end(kErrorTexts), code,
                               [](const ErrorText& e, DWORD c) { return e.code < c; });
    // Example: code 7 lands on the row for 8 and is rejected as unknown; code 5000 runs past the
    // last row (4390) and reaches the end.
    if (it == std::end(kErrorTexts) || it->code != code)
        return nullptr;
    return &*it;
}

} // namespace

// Known codes get the table text followed by CR LF. A code missing from the table gets "Unknown
// error" with no line end, so callers should not count on one.
std::wstring SystemErrorText(DWORD code)
{
    const ErrorText* entry = Find(code);
    if (!entry)
        return L"Unknown error";
    return std::wstring(entry->text) + L"\r\n";
}

// The same lookup without the line end, for use inside a longer message. Example: 5 gives "Access
// is denied." and 7 gives "Unknown error".
std::wstring SystemErrorLine(DWORD code)
{
    const ErrorText* entry = Find(code);
    return entry ? std::wstring(entry->text) : std::wstring(L"Unknown error");
}

} // namespace platform
