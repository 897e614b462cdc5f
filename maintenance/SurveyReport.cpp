// SurveyReport.cpp - the install survey's form, its post and the page an
// uninstall may be answered with.
#include "maintenance/SurveyReport.h"

#include "platform/debug.h"
#include "platform/http.h"
#include "platform/regkey.h"
#include "platform/text.h"

#include <utility>

namespace text = platform::text;
namespace reg = platform::reg;

namespace {

// A reply larger than this is no address of a page.
constexpr std::uint64_t kMaxReplyBytes = 64 * 1024;

} // namespace

CSurveyReport::CSurveyReport(Identity identity, std::string surveyUrl, OpenPage openPage, std::string caFile)
    : identity_(std::move(identity)), surveyUrl_(std::move(surveyUrl)), openPage_(std::move(openPage)),
      caFile_(std::move(caFile))
{
    // Trailing slashes are dropped so that Send's "/index.php" joins with one slash:
    // ".../survey//" posts to ".../survey/index.php".
    while (!surveyUrl_.empty() && surveyUrl_.back() == '/')
        surveyUrl_.pop_back();
}

std::wstring CSurveyReport::MachineKeyPath() const
{
    // The machine key of the identity, read under HKEY_LOCAL_MACHINE, where the install flags are
    // kept.
    return L"SOFTWARE\\" + identity_.companyName + L"\\" + identity_.productName;
}

DWORD CSurveyReport::ReadMachineFlag(const std::wstring& keyPath, const std::wstring& valueName,
                                     DWORD fallback)
{
    // Read access is all a flag needs (asking for write access as well
    // would make every flag read as its default for a user without it).
    reg::Key key;
    // A missing key, or a value that is missing or not readable as a DWORD, gives the fallback.
    if (key.Open(reg::HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS)
        return fallback;
    DWORD value = 0;
    if (reg::QueryDword(key.get(), valueName, &value) != ERROR_SUCCESS)
        return fallback;
    return value;
}

std::string CSurveyReport::BuildForm(const std::wstring& action) const
{
    // Matched case-insensitively: uninstall gives 2, update gives 3, and any other action gives 1.
    const char* actionId = "1";
    if (text::EqualsNoCase(action, L"uninstall"))
        actionId = "2";
    else if (text::EqualsNoCase(action, L"update"))
        actionId = "3";
    const std::wstring keyPath = MachineKeyPath();
    auto flag = [&](const wchar_t* name) {
        // A nonzero flag gives TRUE. A missing flag reads as 0, so it gives FALSE.
        return std::wstring(ReadMachineFlag(keyPath, name, 0) != 0 ? L"TRUE" : L"FALSE");
    };
    const std::wstring updates = flag(L"Updates");
    const std::wstring quick = flag(L"Quick");
    const std::wstring login = flag(L"Login");
    const std::wstring desktop = flag(L"Desktop");

    // Sent in this order as name=value pairs joined by '&', for example
    // action=install&actionid=1&PID=... Only the values are percent-encoded; the names go as
    // written.
    const std::pair<const char*, std::wstring> fields[] = {
        {"action", action},
        {"actionid", text::FromUtf8(actionId)},
        {"PID", std::to_wstring(identity_.productId)},
        {"CPID", identity_.channelId},
        {"VID", identity_.vendorId},
        {"LID", identity_.languageId},
        {"Version", identity_.version},
        {"InstallDate", identity_.installDate},
        {"Desktop", desktop},
        {"Login", login},
        {"Quick", quick},
        {"Updates", updates},
    };
    std::string form;
    for (const auto& [name, value] : fields) {
        if (!form.empty())
            form += '&';
        form += name;
        form += '=';
        form += text::PercentEncode(value);
    }
    return form;
}

int CSurveyReport::Post(const std::string& url, const std::string& body, std::string& reply)
{
    platform::http::Request request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.userAgent = "SurveyRequest";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.caFile = caFile_;
    request.maxReplyBytes = kMaxReplyBytes;
    const platform::http::Response response = platform::http::Send(request);
    // A transport failure, or any status other than 200, counts as not delivered and leaves reply
    // as it was.
    if (!response.Ok() || response.status != 200) {
        platform::debug::OutputF(L"survey: not delivered (%s)", platform::http::ResultName(response.result));
        return -1;
    }
    // Appended, not assigned, so reply keeps whatever the caller put in it before.
    reply += response.body;
    return 0;
}

int CSurveyReport::Send(const std::wstring& action, std::string& reply)
{
    // Without a survey address nothing is sent, and the report counts as failed (0).
    if (surveyUrl_.empty())
        return 0;
    return Post(surveyUrl_ + "/index.php", BuildForm(action), reply) == 0 ? 1 : 0;
}

bool CSurveyReport::IsWebAddress(const std::string& text)
{
    std::string rest;
    for (const char* scheme : {"http://", "https://"}) {
        const std::size_t n = std::char_traits<char>::length(scheme);
        if (text.size() > n && text::EqualsNoCase(text::FromUtf8(text.substr(0, n)), text::FromUtf8(scheme)))
            rest = text.substr(n);
    }
    if (rest.empty() || rest[0] == '/' || rest[0] == ':' || rest[0] == '@')
        return false;
    // The whole text is checked. A control character, blank, non-ASCII byte, double quote, angle
    // bracket or backslash rejects it.
    for (const unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\')
            return false;
    return true;
}

int CSurveyReport::Report(bool uninstall)
{
    // Silent == 1 reports an install as an update. An uninstall is always reported as an
    // uninstall.
    const DWORD silent = ReadMachineFlag(MachineKeyPath(), L"Silent", 0);
    const wchar_t* action = uninstall ? L"uninstall" : (silent == 1 ? L"update" : L"install");
    std::string reply;
    if (!Send(action, reply))
        return 0;
    if (uninstall && openPage_) {
        // A page address only: anything else the service answers is not
        // handed to the shell.
        std::string address = reply;
        // Line ends and blanks after the reply are cut before the check, so an address followed by
        // "\r\n" still opens.
        while (!address.empty() &&
               (address.back() == '\n' || address.back() == '\r' || address.back() == ' '))
            address.pop_back();
        if (IsWebAddress(address))
            openPage_(text::FromUtf8(address));
    }
    return 1;
}
