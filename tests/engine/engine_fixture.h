// engine_fixture.h - the engine host with the real plug-ins: a program folder
// of the test's own holding copies of libSwitchyard.so, Utility.zxm and the
// specialist modules (and the logging module when the build has one), a
// data folder on the temporary prefix's C: drive, and helpers that run the
// host's life cycle as the malware module does.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "CleanManager.h"
#include "Corvath.h"
#include "IStorageSink.h"
#include "MilitiaManager.h"
#include "ResultsHandler.h"
#include "ScanManager.h"
#include "SpecialistManager.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "sentinel_support.h"
#include "spine_test_prefix.h"
#include "tests/support/RegistryReset.h"

namespace enginetest {

namespace stdfs = std::filesystem;
using namespace sentineltest;

inline const stdfs::path kBin = TAVLO_PROGRAM_DIR;
inline const char* const kModules[] = {"libSwitchyard.so", "Utility.zxm", "Sentinel.zxm", "HookWarden.zxm",
                                       "Chronicle.zxm"};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        const int n = counter++;
        program_ = spinetest::TempPrefix::Base() / ("engine-program-" + std::to_string(n));
        stdfs::create_directories(program_);
        // Chronicle.zxm is copied when the build has it; the host works without.
        for (const char* name : kModules)
            if (stdfs::exists(kBin / name))
                stdfs::copy_file(kBin / name, program_ / name);
        drive_ = spinetest::TempPrefix::Base() / "prefix" / "drive_c";
        dataWin_ = L"C:\\engine-data-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(n);
        ASSERT_TRUE(platform::fs::ToHostPath(dataWin_, data_));
        testsupport::ResetRegistry();
        platform::lib::SetProgramFolder(program_);
    }

    void TearDown() override
    {
        host_.reset();
        testsupport::ResetRegistry();
    }

    // InitEx as the malware module calls it.
    LONG Init(DWORD initCode = 0)
    {
        host_ = std::make_unique<CCorvath>();
        return host_->InitEx(dataWin_, DWORD(::getpid()), initCode);
    }

    // LoadAsync, then GetState until the state is 4 or the code is no
    // longer 1; the final code.
    LONG LoadAndWait(LONG* state)
    {
        EXPECT_TRUE(host_->LoadAsync(0));
        for (;;) {
            const LONG code = host_->GetState(state);
            if (*state == CORVATH_STATE_LOADED || code != CORVATH_OK)
                return code;
            std::this_thread::yield();
        }
    }

    // Init, ReplaceDatabase and load to state 4.
    void Start(const testsupport::DefinitionsScript& defs)
    {
        ASSERT_EQ(Init(), CORVATH_OK);
        ASSERT_TRUE(host_->ReplaceDatabase(defs.Sql()));
        LONG state = 0;
        ASSERT_EQ(LoadAndWait(&state), CORVATH_OK);
        ASSERT_EQ(state, CORVATH_STATE_LOADED);
    }

    LONG LockCount()
    {
        LONG value = -99;
        if (IStorageSink* sink = host_->GetStorageSink())
            sink->GetValue(L"DBUpdateLockCount", &value);
        return value;
    }

    // Shuts the host down and deletes it, as the malware module does.
    void Finish()
    {
        if (!host_)
            return;
        host_->Shutdown();
        host_.reset();
    }

    stdfs::path program_;
    stdfs::path drive_;
    stdfs::path data_;
    std::wstring dataWin_;
    std::unique_ptr<CCorvath> host_;
};

} // namespace enginetest
