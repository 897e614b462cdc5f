// spine_main.cpp - registers the temporary prefix every test of this program
// works in (gtest_main runs the tests).
#include "spine_test_prefix.h"

namespace {
[[maybe_unused]] auto* const g_prefix = ::testing::AddGlobalTestEnvironment(new spinetest::TempPrefix);
} // namespace
