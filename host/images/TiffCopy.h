// TiffCopy.h - pages of TIFF files copied without decoding: the parts of a
// multi-page output joined, or one page of an input copied as it is.
//   bool JoinTiffFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
//   TiffCopy CopyTiffPage(const char *input, int page, const char *path, std::string *reason)
#pragma once

#include <string>
#include <vector>

// Creates path (which must not exist yet) holding the pages of the TIFF
// files parts (as TiffWriter writes them) in order, their compressed data
// copied as it is. On failure path is removed again.
bool JoinTiffFiles(const std::vector<std::string> &parts, const char *path, std::string *reason);

enum class TiffCopy {
    Done,     // path holds the page, its data copied as it is
    NotPlain, // the page has tags this copy does not carry (tiles, a predictor,
              // a colour map, extra samples ...): nothing written, write it anew
    Failed,   // *reason says why; nothing written
};

// Creates path (O_EXCL): a one-page TIFF of page (from 1) of input, its
// compressed data and describing tags copied as they are.
TiffCopy CopyTiffPage(const char *input, int page, const char *path, std::string *reason);
