/*
 * Clears the process's registry store and its frozen flag under the store's lock, then sets the
 * default view back to 32-bit.
 */
#include "tests/support/RegistryReset.h"

#include "platform/registry_store.h"

namespace testsupport {

void ResetRegistry()
{
    using namespace platform::reg;
    detail::Store& s = detail::TheStore();
    {
        std::lock_guard lock(s.mu);
        detail::Forget(s);
        s.frozen = false;
    }
    SetDefaultView(View::Bit32);
}

} // namespace testsupport
