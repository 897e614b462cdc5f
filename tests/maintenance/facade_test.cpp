// The engine facade: loading the extension manager from the program folder,
// the logging plug-in's interface, the modules it builds without plug-ins,
// the file-extension look-up address, the icon cache and the extension map.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <openssl/evp.h>

#include "FakeSwitchyardState.h"
#include "MaintTestSupport.h"
#include "maintenance/FileCacheManager.h"
#include "maintenance/MaintEngine.h"
#include "platform/fs.h"
#include "platform/text.h"

using namespace mainttest;

namespace {

std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::wstring W(const std::string& s)
{
    return platform::text::FromUtf8(s);
}

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = prefix.DriveC() / "Program Files" / "Halvex";
        std::filesystem::create_directories(folder);
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Program Files\\Halvex\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    void PutLibrary(const char* built) { std::filesystem::copy_file(built, folder / "libSwitchyard.so"); }

    TempPrefix prefix;
    std::filesystem::path folder;
    EngineConfig config;
};

TEST_F(FacadeTest, WithoutTheExtensionManagerEveryManagerIsStillBuilt)
{
    CMaintEngine engine(config);
    EXPECT_EQ(engine.GetExtensionManager(), nullptr);
    EXPECT_EQ(engine.GetCommonLogger(), nullptr);
    ASSERT_NE(engine.GetScanManager(), nullptr);
    ASSERT_NE(engine.GetCleanManager(), nullptr);
    EXPECT_EQ(engine.GetScanManager(), engine.GetScanManager());
    // One file cache.
    ASSERT_NE(engine.GetFileCache(), nullptr);
    EXPECT_EQ(engine.GetFileCache(), engine.GetFileCache());
    // The ignore list is always there to be asked.
    IMaintIgnoreManager* ignore = engine.GetScanManager()->GetIgnoreManager();
    ASSERT_NE(ignore, nullptr);
    std::vector<IIgnoreEntry*> entries;
    ignore->GetEntries(entries);
    EXPECT_TRUE(entries.empty());
    // The driver module is part of the program.
    EXPECT_NE(engine.GetDriverManager(), nullptr);
    // The process manager and the adaptors are made on first request, once;
    // without the Utility services they have nothing to list.
    ASSERT_NE(engine.GetTaskManager(), nullptr);
    EXPECT_EQ(engine.GetTaskManager(), engine.GetTaskManager());
    EXPECT_EQ(engine.GetTaskManager()->GetProcesses(1), nullptr);
    ASSERT_NE(engine.GetStartupList(), nullptr);
    EXPECT_EQ(engine.GetStartupList(), engine.GetStartupList());
    EXPECT_EQ(engine.GetStartupList()->GetEntries(), nullptr);
    EXPECT_EQ(engine.GetStartupList()->FreeEntries(nullptr), 0u);
    ASSERT_NE(engine.GetBHOList(), nullptr);
    EXPECT_EQ(engine.GetBHOList()->GetEntries(), nullptr);
    delete engine.CreateDuplicateFileScanner(nullptr);
    EXPECT_EQ(&engine.Config(), &engine.Config());
}

TEST_F(FacadeTest, RefusesAConfigurationWithoutProgramFolder)
{
    config.programFolder.clear();
    EXPECT_THROW(CMaintEngine engine(config), std::invalid_argument);
}

TEST_F(FacadeTest, LoadsTheExtensionManagerWithTheFolderAndItsBackslash)
{
    PutLibrary(FAKE_SWITCHYARD_PATH);
    // The test holds the library too, so its records outlive the facade.
    std::string libraryPath = (folder / "libSwitchyard.so").string();
    void* own = dlopen(libraryPath.c_str(), RTLD_NOW);
    ASSERT_NE(own, nullptr);
    auto state = reinterpret_cast<FakeSwitchyardState* (*)()>(dlsym(own, "FakeSwitchyardGetState"))();

    config.programFolder = L"C:\\Program Files\\Halvex"; // no trailing backslash
    {
        CMaintEngine engine(config);
        EXPECT_NE(engine.GetExtensionManager(), nullptr);
        EXPECT_EQ(state->folder, L"C:\\Program Files\\Halvex\\");
        ASSERT_FALSE(state->asked.empty());
        EXPECT_TRUE(state->asked.front() == kCommonLoggerId);
        EXPECT_NE(engine.GetCommonLogger(), nullptr);
        // The facade's reference and the support-log builder's.
        EXPECT_EQ(state->loggerRefs.load(), 2);
    }
    // The manager was deleted through the library, and the logger released.
    EXPECT_EQ(state->deleted.load(), 1);
    EXPECT_EQ(state->loggerRefs.load(), 0);
    dlclose(own);
}

TEST_F(FacadeTest, ALibraryWithoutGetSwitchyardStaysLoaded)
{
    PutLibrary(FAKE_SWITCHYARD_NO_GET_PATH);
    std::string libraryPath = (folder / "libSwitchyard.so").string();
    {
        CMaintEngine engine(config);
        EXPECT_EQ(engine.GetExtensionManager(), nullptr);
        ASSERT_NE(engine.GetScanManager(), nullptr);
    }
    void* still = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    auto state = reinterpret_cast<FakeSwitchyardState* (*)()>(dlsym(still, "FakeSwitchyardGetState"))();
    EXPECT_EQ(state->deleted.load(), 0);
    if (still)
        dlclose(still);
}

// The file cache is kept in the machine's data folder, with the engine's
// other files of this machine.
TEST_F(FacadeTest, TheFileCacheLivesInTheMachinesDataFolder)
{
    config.commonDataFolder = L"C:\\ProgramData\\Tavlo\\Halvex\\";
    CMaintEngine engine(config);
    EXPECT_EQ(engine.GetFileCache()->CacheFile(),
              prefix.DriveC() / "ProgramData" / "Tavlo" / "Halvex" / "filecachedb.xml");
}

#ifdef REAL_SWITCHYARD_DIR
TEST_F(FacadeTest, LoadsTheProgramsOwnExtensionManager)
{
    config.programFolder = platform::fs::ToWindowsPath(REAL_SWITCHYARD_DIR) + L"\\";
    CMaintEngine engine(config);
    EXPECT_NE(engine.GetExtensionManager(), nullptr);
}
#endif

TEST_F(FacadeTest, FileExtensionKeyIgnoresCaseAndTheLeadingDot)
{
    const std::string salt = "{3E71DF00-9709-414b-BF6A-E414D977020F}";
    EXPECT_EQ(CMaintEngine::FileExtensionKey(L"doc"), W(Md5Hex("doc" + salt)));
    EXPECT_EQ(CMaintEngine::FileExtensionKey(L"DOC"), W(Md5Hex("doc" + salt)));
    EXPECT_EQ(CMaintEngine::FileExtensionKey(L""), W(Md5Hex(salt)));
    // ANSI bytes, not wide ones.
    EXPECT_EQ(CMaintEngine::FileExtensionKey(L"\u00E9t\u00E9"), W(Md5Hex("\xE9t\xE9" + salt)));

    struct Case {
        std::wstring text;
        std::wstring ext;
        std::string keyOf;
    };
    const Case cases[] = {
        {L".DOCX", L"DOCX", "docx"},                     // capitals kept in the query, not in the key
        {L".", L"", ""},                                 // only a dot: empty ext, the salt alone
        {L"tar.gz", L"tar.gz", "tar.gz"},                // only one leading dot is dropped
        {L"a&pid=9#x", L"a%26pid%3D9%23x", "a&pid=9#x"}, // nothing can add parameters
        {L"\u00E9", L"%C3%A9", "\xE9"},
    };
    for (const Case& c : cases) {
        std::wstring url = CMaintEngine::MakeFileExtensionUrl(L"https://lookup.example/", c.text, 12, L"v 1");
        EXPECT_EQ(url, L"https://lookup.example/?ext=" + c.ext + L"&key=" + W(Md5Hex(c.keyOf + salt)) +
                           L"&pid=12&vid=v%201");
    }
    EXPECT_EQ(CMaintEngine::MakeFileExtensionUrl(L"", L"doc", 1, L"2"), L"");
}

TEST_F(FacadeTest, LookUpAddressComesFromTheSettings)
{
    {
        CMaintEngine engine(config);
        EXPECT_EQ(engine.BuildFileExtensionUrl(L".doc", 1, L"2"), L""); // not configured
    }
    std::ofstream(folder / "settings.xml")
        << "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<settings>\n  <APPNAME>Halvex</APPNAME>\n"
           "  <FILE_EXTENSION_LOOKUP_URL> https://lookup.example/ "
           "</FILE_EXTENSION_LOOKUP_URL>\n</settings>\n";
    CMaintEngine engine(config);
    std::wstring url = engine.BuildFileExtensionUrl(L".doc", 7, L"2");
    EXPECT_EQ(url.rfind(L"https://lookup.example/?ext=doc&key=", 0), 0u) << url;
    EXPECT_NE(url.find(L"&pid=7&vid=2"), std::wstring::npos);
}

TEST_F(FacadeTest, FileIconsAreAskedOncePerExistingFile)
{
    std::filesystem::create_directories(prefix.DriveC() / "data");
    std::ofstream(prefix.DriveC() / "data" / "a.txt") << "x";
    int asked = 0;
    std::vector<void*> destroyed;
    static int iconA;
    MaintEngineOptions options;
    options.icons.get = [&](const std::wstring& path) -> void* {
        ++asked;
        return path == L"C:\\data\\a.txt" ? &iconA : nullptr;
    };
    options.icons.destroy = [&](void* icon) { destroyed.push_back(icon); };
    {
        CMaintEngine engine(config, options);
        EXPECT_EQ(engine.GetFileIcon(L"C:\\data\\a.txt"), &iconA);
        EXPECT_EQ(engine.GetFileIcon(L"C:\\data\\a.txt"), &iconA);
        EXPECT_EQ(asked, 1);
        // A missing file is asked about again once it exists.
        EXPECT_EQ(engine.GetFileIcon(L"C:\\data\\b.txt"), nullptr);
        EXPECT_EQ(engine.GetFileIcon(L"C:\\data\\b.txt"), nullptr);
        EXPECT_EQ(asked, 1);
        std::ofstream(prefix.DriveC() / "data" / "b.txt") << "y";
        EXPECT_EQ(engine.GetFileIcon(L"C:\\data\\b.txt"), nullptr); // the shell has none: cached as none
        EXPECT_EQ(engine.GetFileIcon(L"C:\\data\\b.txt"), nullptr);
        EXPECT_EQ(asked, 2);
    }
    EXPECT_EQ(destroyed, std::vector<void*>{&iconA});
}

TEST_F(FacadeTest, ExtensionCategoriesAreFilled)
{
    ExtensionCategoryMap.clear();
    CMaintEngine engine(config);
    EXPECT_EQ(ExtensionCategoryMap.size(), 59u);
    EXPECT_EQ(ExtensionCategoryMap[L".midi"], 1u);
    EXPECT_EQ(ExtensionCategoryMap[L".odt"], 8u);
    EXPECT_EQ(ExtensionCategoryMap[L".tiff"], 4u);
    EXPECT_EQ(ExtensionCategoryMap[L".mkv"], 2u);
    // A second facade leaves the same content.
    CMaintEngine second(config);
    EXPECT_EQ(ExtensionCategoryMap.size(), 59u);
}

} // namespace
