// EngineClock.h - the engine's clock is the platform's one clock
// (platform/clock.h); this name stays for the code that includes it here.
#pragma once

#include "platform/clock.h"
