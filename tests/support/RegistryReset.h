// RegistryReset.h - starts the registry store of the process afresh between
// tests.
#pragma once

namespace testsupport {

// Forgets the loaded hives and every open handle (they answer
// ERROR_INVALID_HANDLE afterwards), unwritten changes included, takes changes
// again after a replacement, and puts the default view back to Bit32 and the
// write delay back to zero. The next call loads the prefix that
// platform::prefix::Root() names then.
void ResetRegistry();

} // namespace testsupport
