// ServerExchange.h - the driver scan's request, its exchange with the driver
// web service (GetClientUpdates over SOAP 1.1), the reply cache and the
// reply parser.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "common/SecretSetting.h"
#include "drivers/DrvItem.h"

namespace drivers {

// The service password: a setting whose default is the built-in one.
extern CSecretSetting g_driverServicePassword;
inline constexpr char kDriverServiceUser[] = "QuorvelClient";
inline constexpr char kClientUpdatesPath[] = "/ClientService2/ClientUpdateService.asmx";

// Carriage returns, line feeds and tabs removed, then the XML characters
// written as entities.
std::wstring EscapeXml(const std::wstring& text);

class CXMLHelper {
public:
    // 1 built, 2 cancelled, 3 no description or no item array.
    static int BuildRequest(const CGeneralInfo* info, std::wstring& request, ItemArray* items,
                            CScanHelper& helper);
};

// The ClientXMLString form: UTF-16LE, LZMA-alone, Base64 in 76-character
// lines. Empty on failure.
std::string EncodeRequest(const std::wstring& request);
// GetClientUpdatesResult back to text; empty on any failure, on a payload
// larger than `maxPayloadBytes` (checked before decoding) and on a text that
// holds a zero character.
std::wstring DecodeReply(const std::string& base64, std::uint64_t maxPayloadBytes);

// The checksum of a request: MD5 of its ANSI bytes with the terminating zero.
std::string RequestMd5(const std::wstring& request);

class CServerCommunicator {
public:
    // 1 with a non-empty reply, 2 cancelled, 3 error.
    static int Exchange(const std::wstring& request, std::wstring& reply, CScanHelper& helper);
};

// True with a non-empty reply when Server.txt answers this very request.
bool ReadCachedReply(const CScanHelper& helper, const std::wstring& request, std::wstring& reply);

// 1 done, 2 cancelled, 3 no item array or the reply is not loadable XML.
int ParseReply(const std::wstring& reply, ItemArray* items, CScanHelper& helper);

} // namespace drivers

namespace drivers {

inline constexpr char kInstallationDataPath[] = "/install/InstallationData.asmx";

// Where and how the installation-data report goes.
struct SInstallReportContext {
    std::string serviceUrl; // "https://host[:port]"; empty: no report can be sent
    std::string caFile;     // empty: the process default
    std::chrono::milliseconds timeout{120000};
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(const std::string&)> log;
};

// The failed-install report of an item: 1 built, 2 cancelled, 3 no
// description or item, or a hardware IDs text that starts with a comma.
int BuildFailedInstallXml(const CGeneralInfo* info, const CDrvItem* item,
                          const SInstallReportContext& context, std::wstring& xml);
// SendInstallationData: 1 when the service answered "Data saved", 2
// cancelled, 3 otherwise. The service's texts go to the log.
int SendInstallationData(const std::wstring& xml, const SInstallReportContext& context);

} // namespace drivers
