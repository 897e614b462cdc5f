// safestore_fixture.cpp: see safestore_fixture.h.
#include "safestore_fixture.h"

#include <fstream>
#include <random>

namespace sstest {

namespace fs = std::filesystem;

void TempPrefixTest::SetUp()
{
    // The temporary directory is held in an optional so TearDown can remove it at a chosen point.
    m_dir.emplace("ss");
    m_root = m_dir->Path();
    fs::create_directories(m_root / "drive_c");
    fs::create_directories(m_root / "dosdevices");
    // A relative target, so c: resolves inside the prefix wherever it is created; z: maps to the
    // host root.
    fs::create_directory_symlink("../drive_c", m_root / "dosdevices" / "c:");
    fs::create_directory_symlink("/", m_root / "dosdevices" / "z:");
    // WINEPREFIX stays set until TearDown resets it.
    m_prefixEnv.emplace("WINEPREFIX", m_root.string());
}

void TempPrefixTest::TearDown()
{
    // The environment is restored before the directory is removed, the reverse of SetUp's order.
    m_prefixEnv.reset();
    m_dir.reset();
}

fs::path TempPrefixTest::Host(const std::string& relative) const
{
    // Backslashes become '/', so callers may use either separator.
    std::string r = relative;
    for (char& c : r)
        if (c == '\\')
            c = '/';
    return m_root / "drive_c" / r;
}

std::wstring TempPrefixTest::Win(const std::string& relative)
{
    std::wstring w = L"C:\\";
    for (char c : relative)
        w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
}

Bytes MakeData(std::size_t size, int kind, std::uint32_t seed)
{
    Bytes out;
    out.reserve(size);
    std::mt19937 rng(seed);
    // Kind 0 keeps the low 8 bits of each 32-bit draw; any other kind yields text.
    if (kind == 0) {
        while (out.size() < size)
            out.push_back(static_cast<std::uint8_t>(rng()));
        return out;
    }
    static const char* const kWords[] = {"registry ",
                                         "value ",
                                         "key ",
                                         "HKEY_LOCAL_MACHINE\\",
                                         "Software\\",
                                         "driver ",
                                         "scan ",
                                         "clean ",
                                         "0x0000001f ",
                                         "\r\n",
                                         "<item>",
                                         "</item>",
                                         "C:\\Windows\\System32\\",
                                         "privacy "};
    while (out.size() < size) {
        const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        // Stops mid-word once size is reached, so the output length is always exact.
        for (; *w && out.size() < size; ++w)
            out.push_back(static_cast<std::uint8_t>(*w));
    }
    return out;
}

Bytes ReadHostFile(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration; a file that cannot
    // be opened yields empty bytes.
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteHostFile(const fs::path& path, const Bytes& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string Hex(const std::uint8_t* data, std::size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, so 0x1f becomes "1f".
        s += kHex[data[i] >> 4];
        s += kHex[data[i] & 15];
    }
    return s;
}

} // namespace sstest
