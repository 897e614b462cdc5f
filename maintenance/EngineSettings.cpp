/*
 * Turns an engine folder path into a host path, and reads one named entry of the program folder's
 * settings.xml as trimmed text. Any failure gives an empty text.
 */
#include "maintenance/EngineSettings.h"

#include <pugixml.hpp>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

bool ResolveEngineFolder(const std::wstring& folder, std::filesystem::path& host)
{
    // A path starting with '/' is already a host path and is only converted to UTF-8. Any other
    // path goes through the drive mapping of ToHostPath.
    if (!folder.empty() && folder[0] == L'/') {
        host = platform::text::ToUtf8(folder);
        return true;
    }
    return platform::fs::ToHostPath(folder, host);
}

std::wstring ReadProgramSetting(const std::wstring& programFolder, const char* name)
{
    std::filesystem::path host;
    std::string bytes;
    if (!ResolveEngineFolder(programFolder + L"settings.xml", host) ||
        !platform::hostfile::ReadRegularFile(host, bytes))
        return {};
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size()))
        return {};
    pugi::xml_node node = document.child("settings").child(name);
    return platform::text::Trim(platform::text::FromUtf8(node.text().as_string()));
}
