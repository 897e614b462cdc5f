// OpenFinds.h - how many listings of the platform layer (FindFirstFile
// handles) are open now, for tests that a listing cut short still closes its
// handle. A program that uses it adds tests/support/OpenFinds.cpp to its
// sources: that file puts its own FindFirstFile and FindClose in front of the
// layer's for the program's own code, so no product code carries a test hook.
#pragma once

namespace testsupport {

// The listings FindFirstFile gave out, on any thread, that FindClose has not
// taken back yet.
int OpenFinds();

} // namespace testsupport
