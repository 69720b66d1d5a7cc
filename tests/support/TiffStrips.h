// TiffStrips.h - the raw (still compressed) strips of a TIFF page, for tests
// that check a page's data was copied, not decoded and written anew.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

// The strips of page directory (from 0) of path, joined; empty when the
// file or the page cannot be read.
inline std::string RawStrips(const std::string &path, int directory)
{
    std::string raw;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return raw;
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) == 1) {
        for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); strip++) {
            std::string part(static_cast<std::size_t>(TIFFGetStrileByteCount(tiff, strip)), '\0');
            if (!part.empty()) TIFFReadRawStrip(tiff, strip, &part[0], static_cast<tmsize_t>(part.size()));
            raw += part;
        }
    }
    TIFFClose(tiff);
    return raw;
}
