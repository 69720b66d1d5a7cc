// TiffPages.h - the pages of a TIFF file: where each directory is, read once
// per file and kept, and how to show the file with one page as its only one.
//   bool FindTiffPage(const char *path, int pageIndex, TiffPage *page, std::string *error)
// A TIFF's pages are a chain of directories, each holding the offset of the
// next; finding page n means following n links. Reading the chain once and
// keeping the offsets makes every later page of the file cost the same.
// No image library here: plain reads of the file.
#pragma once

#include <cstdint>
#include <string>

// Bytes to show in place of the file's own at offset, when a reader reads it.
struct BytePatch {
    std::uint64_t offset = 0;
    unsigned char bytes[8] = {};
    unsigned length = 0;  // 4 (classic TIFF) or 8 (BigTIFF)
};

struct TiffPage {
    int pages = 0;  // directories in the file's chain
    // With these two patches the file reads as a TIFF of one page, page
    // pageIndex: the header points at its directory, and its link to the
    // next directory reads 0 (the end).
    BytePatch firstDirectory, nextLink;
};

// Finds page pageIndex (0-based) of the TIFF file at path. The chain is read
// once per file (known by its device, inode, size and change time) and kept
// for the few files read last, so reading page n costs the same for every n.
// The chain ends at a link of 0, at a directory that does not fit in the
// file, or at a link back to a directory already seen, where libtiff ends
// it too. False with *error = "'path': reason" when the file has no
// readable first directory; *page->pages is filled even when pageIndex is
// past the end (the caller words that error).
bool FindTiffPage(const char *path, int pageIndex, TiffPage *page, std::string *error);
