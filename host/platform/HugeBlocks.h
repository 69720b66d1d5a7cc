// HugeBlocks.h - heap blocks for whole pages of pixels (POSIX).
//   void *AllocateHugeBlock(std::size_t bytes)      free with std::free
// Method: a page of pixels is tens of megabytes, which the kernel would
//   otherwise fault in 4 KiB at a time, about a millisecond per megabyte on
//   first touch. The block is aligned to the 2 MiB of a huge page and offered
//   to the kernel for transparent huge pages, which fault a whole 2 MiB at
//   once. It stays an ordinary heap block; without huge pages the advice is
//   simply ignored.
// When: a block several threads fill at once gains most (their 4 KiB
//   faults would contend: one page turned on eight threads, 1.28 times as
//   long on small pages). A block one thread fills gains nothing in its
//   arithmetic, and a fresh huge page can cost far more than small ones
//   where a virtual machine's host has taken the memory back (15 processes
//   touching 60 MB each: 220 ms against 35 ms), so the bitmap library asks
//   for small pages (GMEM_KEL_SMALL_PAGES) for a lossless turn or copy one
//   thread fills (in a full batch, a worker's upright copy of its page) and,
//   in a full batch, for the page the PNG reader inflates (`fix -j 15` over 50 pages
//   after a few seconds idle 0.668 s against 0.720 s on huge pages, 8 paired
//   rounds, and 0.680 against 0.746 in another run; with the memory warm
//   0.651 s against 0.651 s, 10 rounds, and 0.644 against 0.634; a page
//   read alone, with every core free, is 1.19 times as long on small pages:
//   it keeps huge pages). An
//   angle turn's output stays on huge pages even so: on small pages a batch
//   of `deskew --plugin-only`, which writes those turns, took 11 % longer.
#pragma once

#include <cstddef>
#include <cstdlib>

#include <sys/mman.h>

// Blocks from this size on are worth a huge page.
constexpr std::size_t HugeBlockBytes = std::size_t(4) << 20;
constexpr std::size_t HugePageBytes = std::size_t(2) << 20;

// Gives: a block of at least bytes (not cleared), or null.
inline void *AllocateHugeBlock(std::size_t bytes)
{
    const std::size_t rounded = (bytes + HugePageBytes - 1) & ~(HugePageBytes - 1);
    if (rounded < bytes) return nullptr;
    void *block = std::aligned_alloc(HugePageBytes, rounded);
    if (block == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}
