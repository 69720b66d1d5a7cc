// ZeroBuffer.cpp - zero-filled allocation for the page analysis.
#include "analysis/ZeroBuffer.h"

#include <cstdlib>

namespace analysis {

void *AllocateZeroed(std::size_t count, std::size_t size)
{
    if (count == 0) count = 1;
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) throw std::bad_alloc();
    void *block = std::calloc(count, size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreeZeroed(void *block) { std::free(block); }

}  // namespace analysis
