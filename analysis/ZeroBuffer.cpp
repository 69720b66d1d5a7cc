// ZeroBuffer.cpp - zero-filled allocation for the page analysis.
#include "analysis/ZeroBuffer.h"

#include <cstdlib>

#ifdef KEL_FAULT_INJECTION
// Test builds only: a test program that defines this hook decides, allocation
// by allocation, which one fails (site 1 = the page analysis).
extern "C" bool KelFailAllocation(int site) __attribute__((weak));
#endif

namespace analysis {

void *AllocateZeroed(std::size_t count, std::size_t size)
{
    if (count == 0) count = 1;
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) throw std::bad_alloc();
#ifdef KEL_FAULT_INJECTION
    if (KelFailAllocation != nullptr && KelFailAllocation(1)) throw std::bad_alloc();
#endif
    void *block = std::calloc(count, size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreeZeroed(void *block) { std::free(block); }

}  // namespace analysis
