// GreyPage.h - a host bitmap as the grey page the correction module reads.
//   GreyPage MakeGreyPage(const BitmapBuffer &source)
// Method: luminance (77 R + 150 G + 29 B) / 256 of every pixel, averaged
//   over square blocks when the page is finer than 450 dpi, so the module
//   sees 225-450 dpi; the histogram of the page's greys is counted on the
//   way, so the module's threshold needs no pass of its own, and whether
//   the source has any colour (GreyPage::achromatic). The page stays
//   as the source lies: the module turns its ink (RefineApi.h,
//   kel_refine_turned).
// Units: dpi; a page without a resolution counts as 300 dpi.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/correction/RefineApi.h"

class BitmapBuffer;

namespace correction {

// Leaves new elements uninitialised: every byte of a grey page is written
// once, and clearing it first would be another pass over the page.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *) noexcept {}
    template <typename U, typename... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

struct GreyPage {
    std::vector<unsigned char, UninitialisedAllocator<unsigned char>> pixels;
    int32_t width = 0, height = 0;
    int32_t dpi = 0;
    std::array<uint32_t, 256> histogram{};  // pixels of each grey
    // every pixel of the source had equal red, green and blue, and the page
    // is at the source's size: each pixel here is each band's value there
    bool achromatic = false;
    KelRefinePage View() const { return {pixels.data(), width, height, width, dpi, histogram.data()}; }
};

GreyPage MakeGreyPage(const BitmapBuffer &source);

}  // namespace correction
