// switchyard_fixture.h - the specialists as the engine host drives them:
// the real extension manager loads Utility.zxm and the specialist modules
// from a program folder of the test's own, the definitions come from a
// script run through the definitions service, and a temporary prefix holds
// what the test plants.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>

#include "IAppPathManager.h"
#include "IMalDBWrapper.h"
#include "IPathTokenReplacer.h"
#include "ISpecialist.h"
#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "sentinel_support.h"
#include "spine_test_prefix.h"
#include "tests/support/RegistryReset.h"

namespace sentineltest {

namespace lib = platform::lib;

inline const stdfs::path kBin = TAVLO_PROGRAM_DIR;

class SwitchyardFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A program folder of its own: each test loads fresh copies of the
        // modules, whose registry layers read the prefix as this test left it.
        static std::atomic<int> counter{0};
        program_ = spinetest::TempPrefix::Base() / ("program-" + std::to_string(counter++));
        stdfs::create_directories(program_);
        for (const char* name :
             {"libSwitchyard.so", "Utility.zxm", "Sentinel.zxm", "HookWarden.zxm", "Chronicle.zxm"})
            if (stdfs::exists(kBin / name))
                stdfs::copy_file(kBin / name, program_ / name);
        drive_ = spinetest::TempPrefix::Base() / "prefix" / "drive_c";
        testsupport::ResetRegistry();
    }

    void TearDown() override
    {
        specialists_.clear();
        for (auto* s : services_)
            s->Release();
        services_.clear();
        if (yard_)
            del_(yard_);
        if (module_)
            lib::FreeLibrary(module_);
        testsupport::ResetRegistry();
    }

    // Loads the manager; the definitions script runs through its
    // definitions service.
    void Load(const testsupport::DefinitionsScript& defs)
    {
        LoadManager();
        ASSERT_NE(yard_, nullptr);
        client_ = std::make_unique<ClientWrapper>(yard_);

        dataWin_ = L"C:\\tavlo-data-" + std::to_wstring(::getpid()) + L"-" + program_.filename().wstring();
        ASSERT_TRUE(platform::fs::CreateDirectory(dataWin_));
        auto* paths = Get<IAppPathManager>(IID_IAppPathManager);
        paths->SetUserFromProcess(DWORD(::getpid()));
        paths->SetPath(APP_PATH_DATA, dataWin_);
        paths->SetPath(APP_PATH_DATA_COPY, dataWin_);
        sid_ = paths->GetPath(APP_PATH_USER_SID);
        Get<IPathTokenReplacer>(IID_IPathTokenReplacer)->BuildTokenTable(nullptr);
        db_ = Get<IMalDBWrapper>(IID_IMalDBWrapper);
        ASSERT_TRUE(db_->Open(dataWin_ + L"\\database.db"));
        ASSERT_TRUE(db_->ExecSql(defs.Sql().c_str()));
    }

    // The extension manager alone, from the test's program folder.
    void LoadManager()
    {
        lib::SetProgramFolder(program_);
        module_ = lib::LoadLibrary(L"Switchyard.dll");
        ASSERT_NE(module_, nullptr);
        auto get = reinterpret_cast<PFN_GetSwitchyard>(lib::GetProcAddress(module_, "GetSwitchyard"));
        del_ = reinterpret_cast<PFN_DeleteSwitchyard>(lib::GetProcAddress(module_, "DeleteSwitchyard"));
        ASSERT_TRUE(get && del_);
        yard_ = get(platform::fs::ToWindowsPath(program_));
        ASSERT_NE(yard_, nullptr);
    }

    template <class T> T* Get(const GUID& id)
    {
        CExtUnknown* object = nullptr;
        yard_->GetInterface(id, &object);
        EXPECT_NE(object, nullptr);
        if (object)
            services_.push_back(object);
        return static_cast<T*>(object);
    }

    // A specialist made by class id and initialised as the host does.
    CExtUnknown* Specialist(const GUID& classId)
    {
        CExtUnknown* object = nullptr;
        yard_->GetInterface(classId, &object);
        EXPECT_NE(object, nullptr);
        if (!object)
            return nullptr;
        auto* specialist = static_cast<ISpecialist*>(object);
        specialist->Initialize(db_->GetSpecialistDBWrapper(), client_.get());
        specialists_.push_back(Ref<CExtUnknown>::Adopt(object));
        return object;
    }

    stdfs::path program_;
    stdfs::path drive_;
    std::wstring dataWin_;
    std::wstring sid_;
    lib::HMODULE module_ = nullptr;
    PFN_DeleteSwitchyard del_ = nullptr;
    ISwitchyard* yard_ = nullptr;
    std::unique_ptr<ClientWrapper> client_;
    IMalDBWrapper* db_ = nullptr;
    std::vector<CExtUnknown*> services_;
    std::vector<Ref<CExtUnknown>> specialists_;
};

} // namespace sentineltest
