// TiffBuilder.h - TIFF files of many pages, byte by byte: each page 8-bit
// grey, uncompressed, one strip, with its own size, grey value and (or no)
// resolution; classic or BigTIFF, either byte order. For tests and
// benchmarks that need thousands of pages in a moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tifftest {

struct PageSpec {
    int width = 4;
    int height = 3;
    int dpi = 0;  // 0 = no resolution tags
    unsigned char grey = 128;
};

struct TiffKind {
    bool bigEndian = false;
    bool bigTiff = false;
};

class TiffBytes {
public:
    explicit TiffBytes(TiffKind kind) : kind_(kind) {}

    void Put(std::uint64_t value, unsigned length)
    {
        for (unsigned i = 0; i < length; i++) {
            unsigned shift = kind_.bigEndian ? 8 * (length - 1 - i) : 8 * i;
            bytes_ += char((value >> shift) & 0xff);
        }
    }
    void PutAt(std::size_t at, std::uint64_t value, unsigned length)
    {
        for (unsigned i = 0; i < length; i++) {
            unsigned shift = kind_.bigEndian ? 8 * (length - 1 - i) : 8 * i;
            bytes_[at + i] = char((value >> shift) & 0xff);
        }
    }
    std::string &bytes() { return bytes_; }
    unsigned OffsetBytes() const { return kind_.bigTiff ? 8 : 4; }

private:
    TiffKind kind_;
    std::string bytes_;
};

// The file's bytes. links, when given, receives the place of each page's
// link to the next directory (for tests that damage the chain).
inline std::string MakeTiff(const std::vector<PageSpec> &pages, TiffKind kind = {},
                            std::vector<std::size_t> *links = nullptr)
{
    TiffBytes out(kind);
    const unsigned offsetBytes = out.OffsetBytes();
    out.bytes() = kind.bigEndian ? "MM" : "II";
    std::size_t linkAt;
    if (kind.bigTiff) {
        out.Put(43, 2);
        out.Put(8, 2);
        out.Put(0, 2);
        linkAt = out.bytes().size();
        out.Put(0, 8);
    } else {
        out.Put(42, 2);
        linkAt = out.bytes().size();
        out.Put(0, 4);
    }
    for (const PageSpec &page : pages) {
        const std::size_t dataAt = out.bytes().size();
        out.bytes() += std::string(std::size_t(page.width) * std::size_t(page.height), char(page.grey));
        const std::size_t resolutionAt = out.bytes().size();
        out.Put(std::uint64_t(page.dpi), 4);
        out.Put(1, 4);
        if (out.bytes().size() % 2) out.bytes() += '\0';
        struct Entry {
            unsigned tag, type;
            std::uint64_t value;
        };
        std::vector<Entry> entries = {{256, 4, std::uint64_t(page.width)}, {257, 4, std::uint64_t(page.height)},
                                      {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, dataAt}, {277, 3, 1},
                                      {278, 4, std::uint64_t(page.height)},
                                      {279, 4, std::uint64_t(page.width) * std::uint64_t(page.height)}};
        if (page.dpi > 0) {
            entries.push_back({282, 5, resolutionAt});
            entries.push_back({283, 5, resolutionAt});
            entries.push_back({296, 3, 2});  // per inch
        }
        out.PutAt(linkAt, out.bytes().size(), offsetBytes);
        out.Put(entries.size(), kind.bigTiff ? 8 : 2);
        for (const Entry &entry : entries) {
            out.Put(entry.tag, 2);
            out.Put(entry.type, 2);
            out.Put(1, kind.bigTiff ? 8 : 4);
            // a value shorter than the field sits at its start
            if (entry.type == 5 && kind.bigTiff) {  // eight bytes: the rational itself fits
                out.Put(std::uint64_t(page.dpi), 4);
                out.Put(1, 4);
            } else if (entry.type == 3) {
                out.Put(entry.value, 2);
                out.Put(0, offsetBytes - 2);
            } else if (entry.type == 4 && kind.bigTiff) {
                out.Put(entry.value, 4);
                out.Put(0, 4);
            } else {
                out.Put(entry.value, offsetBytes);
            }
        }
        linkAt = out.bytes().size();
        if (links != nullptr) links->push_back(linkAt);
        out.Put(0, offsetBytes);
    }
    return out.bytes();
}

// count pages, page i with grey value i % 251 and dpi 100 + i (none on every
// fifth page), of 4 + i % 3 by 3 pixels.
inline std::vector<PageSpec> NumberedPages(int count)
{
    std::vector<PageSpec> pages;
    for (int i = 0; i < count; i++)
        pages.push_back({4 + i % 3, 3, i % 5 == 4 ? 0 : 100 + i, static_cast<unsigned char>(i % 251)});
    return pages;
}

}  // namespace tifftest
