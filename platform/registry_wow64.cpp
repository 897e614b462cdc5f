// registry_wow64.cpp - the 32-bit registry view of a 64-bit machine.
//
// What moves, as 64-bit Windows 7 does it:
//   HKLM\Software\X                      -> HKLM\Software\Wow6432Node\X
//     except Software\Classes (see below) and the shared keys of kShared,
//     which both views see in one copy;
//   <hive>\Software\Classes\{CLSID, DirectShow, Interface, Media Type,
//     MediaFoundation}\...               -> <hive>\Software\Classes\Wow6432Node\...
//     for HKLM and every user hive; the rest of Classes is shared.
// A 32-bit handle to HKLM\Software is HKLM\Software\Wow6432Node itself, so a
// path that arrives with Wow6432Node right under Software is read as the
// logical path without it and mapped again (a shared key reached from such a
// handle is still the shared copy). A Wow6432Node written explicitly under
// Classes is left alone. A Wine prefix also holds link keys in Wow6432Node for
// the shared keys; they lead to the same places as this table.

#include <string_view>

#include "platform/registry_internal.h"

namespace platform::reg::detail {

namespace {

constexpr std::u16string_view kWow = u"Wow6432Node";

// Shared keys below HKLM\Software.
constexpr std::u16string_view kShared[] = {
    u"Clients",
    u"Microsoft\\Clients",
    u"Microsoft\\Cryptography\\Calais\\Current",
    u"Microsoft\\Cryptography\\Calais\\Readers",
    u"Microsoft\\Cryptography\\Services",
    u"Microsoft\\CTF\\SystemShared",
    u"Microsoft\\CTF\\TIP",
    u"Microsoft\\DFS",
    u"Microsoft\\Driver Signing",
    u"Microsoft\\EnterpriseCertificates",
    u"Microsoft\\EventSystem",
    u"Microsoft\\MSMQ",
    u"Microsoft\\Non-Driver Signing",
    u"Microsoft\\Notepad\\DefaultFonts",
    u"Microsoft\\OLE",
    u"Microsoft\\RAS",
    u"Microsoft\\RPC",
    u"Microsoft\\Shared Tools\\MSInfo",
    u"Microsoft\\SystemCertificates",
    u"Microsoft\\TermServLicensing",
    u"Microsoft\\Transaction Server",
    u"Microsoft\\Windows\\CurrentVersion\\App Paths",
    u"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    u"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    u"Microsoft\\Windows\\CurrentVersion\\Policies",
    u"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Setup",
    u"Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    u"Microsoft\\Windows NT\\CurrentVersion\\Console",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    u"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    u"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    u"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    u"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    u"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    u"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    u"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    u"Microsoft\\Windows NT\\CurrentVersion\\Print",
    u"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    u"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    u"Policies",
    u"RegisteredApplications",
    u"Registered Applications",
};

// Class keys that have a 32-bit copy.
constexpr std::u16string_view kRedirectedClasses[] = {
    u"CLSID", u"DirectShow", u"Interface", u"Media Type", u"MediaFoundation",
};

// Does `path` (from index `from`) start with the components of `entry`?
bool StartsWith(const std::vector<Name>& path, std::size_t from, std::u16string_view entry)
{
    std::size_t i = from;
    while (!entry.empty()) {
        std::size_t cut = entry.find(u'\\');
        std::u16string_view part = entry.substr(0, cut);
        if (i >= path.size() || !NamesEqual(path[i], part))
            return false;
        ++i;
        entry = cut == std::u16string_view::npos ? std::u16string_view() : entry.substr(cut + 1);
    }
    return true;
}

// `path[at]` is "Classes".
void MapClasses(std::vector<Name>& path, std::size_t at)
{
    std::size_t next = at + 1;
    if (next < path.size() && IsRedirectedClassKey(path[next]))
        path.insert(path.begin() + std::ptrdiff_t(next), Name(kWow));
}

} // namespace

bool ChildrenMapToThemselves(bool machineHive, std::span<const Name> path)
{
    if (path.size() < 2)
        return !path.empty() && !NamesEqual(path[0], u"Software");
    if (!NamesEqual(path[0], u"Software"))
        return true;
    // Below Software\Classes only the first class name decides.
    const auto classesKeepPlace = [&](std::size_t classesAt) {
        return path.size() > classesAt + 1 && !IsRedirectedClassKey(path[classesAt + 1]);
    };
    if (NamesEqual(path[1], u"Classes"))
        return classesKeepPlace(1);
    if (!machineHive)
        return true;
    // Whether the names from `from` on can still begin `entry` (some child
    // path completes it) or already do (every child path begins with it).
    const auto canBegin = [&](std::size_t from, std::u16string_view entry, bool& complete) {
        std::size_t i = from;
        while (!entry.empty()) {
            if (i >= path.size()) {
                complete = false;
                return true;
            }
            const std::size_t cut = entry.find(u'\\');
            if (!NamesEqual(path[i], entry.substr(0, cut)))
                return false;
            ++i;
            entry = cut == std::u16string_view::npos ? std::u16string_view() : entry.substr(cut + 1);
        }
        complete = true;
        return true;
    };
    if (NamesEqual(path[1], kWow)) {
        // A 32-bit copy stays one unless a child path reaches Classes or a
        // shared key, which the view finds outside Wow6432Node.
        if (path.size() < 3 || NamesEqual(path[2], u"Classes"))
            return false;
        for (auto entry : kShared) {
            bool complete;
            if (canBegin(2, entry, complete))
                return false;
        }
        return true;
    }
    // A 64-bit key outside Classes keeps its children only inside a shared
    // key; elsewhere the view moves them below Wow6432Node.
    for (auto entry : kShared) {
        bool complete;
        if (canBegin(1, entry, complete) && complete)
            return true;
    }
    return false;
}

bool IsRedirectedClassKey(NameView name)
{
    for (auto redirected : kRedirectedClasses) {
        if (NamesEqual(name, redirected))
            return true;
    }
    return false;
}

void MapTo32BitView(bool machineHive, std::vector<Name>& path)
{
    if (path.size() < 2 && !(machineHive && path.size() == 1))
        return;
    if (!NamesEqual(path[0], u"Software"))
        return;
    if (!machineHive) {
        if (NamesEqual(path[1], u"Classes"))
            MapClasses(path, 1);
        return;
    }
    // Work on the logical path below Software.
    if (path.size() >= 2 && NamesEqual(path[1], kWow))
        path.erase(path.begin() + 1);
    if (path.size() == 1) {
        path.emplace_back(kWow);
        return;
    }
    if (NamesEqual(path[1], u"Classes")) {
        MapClasses(path, 1);
        return;
    }
    for (auto entry : kShared) {
        if (StartsWith(path, 1, entry))
            return;
    }
    path.insert(path.begin() + 1, Name(kWow));
}

} // namespace platform::reg::detail
