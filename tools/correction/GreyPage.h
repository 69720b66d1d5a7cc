// GreyPage.h - a host bitmap as the grey page the correction module reads.
//   GreyPage MakeGreyPage(const BitmapBuffer &source)
// Method: luminance (77 R + 150 G + 29 B) / 256 of every pixel, averaged
//   over square blocks when the page is finer than 450 dpi, so the module
//   sees 225-450 dpi. The page stays as the source lies: the module turns
//   its ink (RefineApi.h, kel_refine_turned).
// Units: dpi; a page without a resolution counts as 300 dpi.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/correction/RefineApi.h"

class BitmapBuffer;

namespace correction {

struct GreyPage {
    std::vector<unsigned char> pixels;
    int32_t width = 0, height = 0;
    int32_t dpi = 0;
    KelRefinePage View() const { return {pixels.data(), width, height, width, dpi}; }
};

GreyPage MakeGreyPage(const BitmapBuffer &source);

}  // namespace correction
