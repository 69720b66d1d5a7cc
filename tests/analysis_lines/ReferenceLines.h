// ReferenceLines.h - a plain, slow transcription of the line extraction,
// reading the raster pixel by pixel through one accessor per direction.
// The fast extraction must give exactly the same records.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/TextLines.h"

std::vector<analysis::TextLine> ReferenceExtractLines(const std::vector<unsigned char> &raster,
                                                      int32_t width, int32_t height, bool down);
