// PrivacyDbEncoder.cpp - the build step that turns the readable privacy
// definitions into privacy.db for the program folder.
//
//   privacy_db_encoder <definitions.xml> <privacy.db>
//
// Fails (exit 1, message on standard error, no output file) when the source
// is not well-formed XML with a privacy_def root, or holds a character the
// ANSI code page cannot hold.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/PrivacyDefinitionsFile.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <definitions.xml> <privacy.db>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path source = argv[1];
    const std::filesystem::path target = argv[2];

    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", source.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        std::fprintf(stderr, "%s: offset %td: %s\n", source.c_str(), parsed.offset, parsed.description());
        return 1;
    }
    if (!doc.child("privacy_def")) {
        std::fprintf(stderr, "%s: the root element is not privacy_def\n", source.c_str());
        return 1;
    }

    std::vector<std::uint8_t> container;
    std::string error;
    if (!EncodePrivacyDefinitions(text, container, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }

    // Written beside the target and renamed, so a failed build never leaves
    // half a file where the program looks.
    std::filesystem::path temp = target;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot be written\n", temp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", target.c_str(), ec.message().c_str());
        std::filesystem::remove(temp, ec);
        return 1;
    }
    return 0;
}
