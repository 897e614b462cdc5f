// safestore_fixture.cpp: see safestore_fixture.h.
#include "safestore_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace sstest {

namespace fs = std::filesystem;

void TempPrefixTest::SetUp()
{
    std::string templ = (fs::temp_directory_path() / "tavlo-ss-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_root = templ;
    fs::create_directories(m_root / "drive_c");
    fs::create_directories(m_root / "dosdevices");
    fs::create_directory_symlink("../drive_c", m_root / "dosdevices" / "c:");
    fs::create_directory_symlink("/", m_root / "dosdevices" / "z:");
    if (const char* old = std::getenv("WINEPREFIX")) {
        m_hadPrefix = true;
        m_oldPrefix = old;
    }
    setenv("WINEPREFIX", m_root.c_str(), 1);
}

void TempPrefixTest::TearDown()
{
    if (m_hadPrefix)
        setenv("WINEPREFIX", m_oldPrefix.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

fs::path TempPrefixTest::Host(const std::string& relative) const
{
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
        for (; *w && out.size() < size; ++w)
            out.push_back(static_cast<std::uint8_t>(*w));
    }
    return out;
}

Bytes ReadHostFile(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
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
        s += kHex[data[i] >> 4];
        s += kHex[data[i] & 15];
    }
    return s;
}

std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::string();
}

int RunTool(const std::vector<std::string>& argv, const fs::path& in, const fs::path& out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace sstest
