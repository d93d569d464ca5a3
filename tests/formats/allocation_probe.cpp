// The global operator new and delete of the formats' tests, recording the largest allocation.
#include "formats/allocation_probe.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tonemill::testing {

std::size_t largest_allocation = 0;

}  // namespace tonemill::testing

void* operator new(std::size_t size) {
    tonemill::testing::largest_allocation = std::max(tonemill::testing::largest_allocation, size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// The no-throw form too: the C API allocates its working state so, and frees it with delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    tonemill::testing::largest_allocation = std::max(tonemill::testing::largest_allocation, size);
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
