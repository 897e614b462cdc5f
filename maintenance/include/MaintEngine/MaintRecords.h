// MaintRecords.h - the plain records the maintenance engine hands to the
// pages: file information, privacy findings, duplicate groups and restore
// points. Records of the registry cleaner and the driver updater are theirs
// and only named here: the pages read them through MaintEngine/BackEnds.h.
#pragma once

#include "platform/wintypes.h"

#include <string>
#include <utility>
#include <vector>

class CRegistryProblem; // the registry cleaner's problem record

// The driver updater's records.
namespace drivers {
class CDrvItem;     // one driver or program
class CDLStatus;    // the download status
class CIgnoredItem; // an ignored driver
} // namespace drivers
using drivers::CDLStatus;
using drivers::CDrvItem;
using drivers::CIgnoredItem;

// The file-information record of the engine's file cache. The caller that
// creates one owns it, except the records the cache holds itself.
struct FileInfoRecord {
    FileInfoRecord() = default;
    FileInfoRecord(std::wstring filePath, std::wstring md5Text, DWORD recommendationValue)
        : recommendation(recommendationValue), path(std::move(filePath)), md5(UpperHex(std::move(md5Text)))
    {
    }
    FileInfoRecord(std::wstring md5Text, DWORD recommendationValue, std::wstring malware, DWORD threat)
        : recommendation(recommendationValue), threatLevel(threat), malwareName(std::move(malware)),
          md5(UpperHex(std::move(md5Text)))
    {
    }

    // An MD5 text in upper case (it is hexadecimal, so ASCII is enough).
    static std::wstring UpperHex(std::wstring text)
    {
        for (wchar_t& c : text)
            if (c >= L'a' && c <= L'z')
                c = static_cast<wchar_t>(c - L'a' + L'A');
        return text;
    }

    // 0 a process of the process page, 1 a startup item, 2 a browser helper
    // object, 3 a running process of the malware check.
    DWORD sourceKind = 0;
    // 0 none/other, 1 system, 2 user installed, 3 unwanted, 4 malware.
    DWORD recommendation = 0;
    DWORD threatLevel = 0;
    DWORD processId = 0;
    std::wstring malwareName;
    std::wstring companyName;
    std::wstring productVersion;
    std::wstring productName;
    std::wstring path;
    std::wstring md5;
    std::wstring fileDescription;
    std::wstring packageName;
    std::wstring packageVersion;
    std::wstring applicationName;
    std::wstring category;
    LONGLONG cpuPercent = -1;
    LONGLONG privateBytes = -1;
    DWORD isSigned = 0;
    std::wstring signer;
};

// What one privacy finding carries.
struct PrivacyItemRecord {
    std::wstring categoryName;
    std::wstring applicationHelp;
    DWORD applicationDefault = 0;
    std::wstring applicationName;
    std::wstring entityName;
    DWORD entityDefault = 0;
    std::wstring entityHelp;
    std::wstring
        itemType; // "File", "Folder", "RecFile", "RegValue", "RegValue64", "RegKey", "RegKey64", "IniValue"
    std::wstring location;
    std::wstring action;
    DWORD itemDefault = 0;
    std::wstring valueName;
    ULONGLONG count = 0;
    ULONGLONG size = 0;
};

// One set of identical files.
class CDuplicateFileList {
public:
    // Movable: the destructor alone would leave only the copy, and every
    // growth of a list of groups would copy each path of each group.
    CDuplicateFileList() = default;
    CDuplicateFileList(const CDuplicateFileList&) = default;
    CDuplicateFileList(CDuplicateFileList&&) noexcept = default;
    CDuplicateFileList& operator=(const CDuplicateFileList&) = default;
    CDuplicateFileList& operator=(CDuplicateFileList&&) noexcept = default;
    virtual ~CDuplicateFileList() = default;
    DWORD category = 16; // 1 audio, 2 video, 4 images, 8 documents, 16 other
    DWORD made = 0;
    std::vector<std::wstring> paths;
    // Each file's host path, in the order of `paths`: the file the walk
    // found, which its Windows path may not reach (a host name holding
    // "\..\" leads elsewhere). Empty when not known.
    std::vector<std::string> hosts;
    std::wstring md5;
    // The first file's size as the walk saw it; 64 bits, so files of 4 GiB
    // and more keep their real size.
    ULONGLONG size = 0;
};

// One restore point.
struct RestorePointRecord {
    std::wstring description;
    DWORD sequenceNumber = 0;
    std::wstring creationTime; // local time, "%m/%d/%Y %I:%M:%S %p"; empty when unknown
    DWORD restorePointType = 0;
    DWORD eventType = 0;
};

// The defragmenter's analysis of a volume and the record of one moved file;
// both are the engine's, freed through FreeAnalysis and FreeMoveRecord.
struct DefragAnalysis;
struct ExtentPair;
