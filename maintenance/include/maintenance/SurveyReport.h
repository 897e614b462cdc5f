// SurveyReport.h - telling the survey service that the program was
// installed, updated or uninstalled.
//
// The installation switches make one report with the product's identifiers,
// call Report once and drop it. The report is a form posted over verified
// HTTPS to "<survey address>/index.php"; every value is percent-encoded, so
// a version or date holding "&" or a blank cannot add or break fields. The
// body holds the twelve fields and nothing else about the user. After an
// uninstall the service may answer with the address of a page, which is
// handed to the shell only when it is an absolute http(s) address.
#pragma once

#include "platform/wintypes.h"

#include <functional>
#include <string>

class CSurveyReport {
public:
    // The product as the installation switches know it.
    struct Identity {
        std::wstring companyName;
        std::wstring productName;
        DWORD productId = 0;
        std::wstring vendorId;
        std::wstring channelId;
        std::wstring languageId;
        std::wstring version;
        std::wstring installDate; // as the caller formats it
    };
    // How a page the service names is opened (the shell's "open").
    using OpenPage = std::function<void(const std::wstring& url)>;

    // `surveyUrl`: the service's base address ("https://host[:port]"), the
    // path "/index.php" is added; empty: nothing is ever sent. `caFile`: a
    // CA the server's certificate must lead to, empty for the system's.
    CSurveyReport(Identity identity, std::string surveyUrl, OpenPage openPage, std::string caFile = {});
    virtual ~CSurveyReport() = default;

    // Sends "install", "update" (the machine's Silent value is 1) or, with
    // the flag, "uninstall". 1 when the service took it (status 200).
    int Report(bool uninstall);
    // Posts the form for `action`; 1 on status 200 with the reply appended
    // to `reply`, else 0.
    int Send(const std::wstring& action, std::string& reply);
    // 0 on status 200 (the reply appended), -1 on any failure.
    int Post(const std::string& url, const std::string& body, std::string& reply);

    // The form for `action`, its fields in the service's order.
    std::string BuildForm(const std::wstring& action) const;
    // The machine key: "SOFTWARE\<company>\<product>".
    std::wstring MachineKeyPath() const;
    // The DWORD value under HKEY_LOCAL_MACHINE\keyPath, or `fallback` when
    // the key or value cannot be read.
    static DWORD ReadMachineFlag(const std::wstring& keyPath, const std::wstring& valueName, DWORD fallback);
    // True for an absolute "http://" or "https://" address with a host and
    // nothing but printable characters.
    static bool IsWebAddress(const std::string& text);

private:
    Identity identity_;
    std::string surveyUrl_;
    OpenPage openPage_;
    std::string caFile_;
};
