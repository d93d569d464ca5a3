// What the fuzz targets share: a check that ends the run loudly when a property of the converter
// does not hold, so that libFuzzer records the input as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tonemill::fuzz {

inline void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", property);
        std::abort();
    }
}

}  // namespace tonemill::fuzz
