// The largest single allocation made by operator new since the test last set it to 0: the
// formats' and the player's tests replace the global operator new to show what a claim costs.
#pragma once

#include <cstddef>

namespace tonemill::testing {

extern std::size_t largest_allocation;

}  // namespace tonemill::testing
