// FormReaders.h - the per-format readers behind ReadPageForm, and the
// error text they share. Internal to host/images.
#pragma once

#include <cstddef>
#include <string>

#include "host/images/PageForm.h"

namespace pageform {

// "'path': reason"; always false, for `return Fail(...)`.
bool Fail(std::string *error, const char *path, const std::string &reason);

// page counts from 1. Each fills *form except form->format.
bool ReadTiffForm(const char *path, int page, PageForm *form, std::string *error);
bool ReadJpegForm(const char *path, PageForm *form, std::string *error);
bool ReadPdfForm(const char *path, int page, PageForm *form, std::string *error);
int CountTiffPages(const char *path, std::string *error);
int CountPdfPages(const char *path, std::string *error);

// The JPEG tables of bytes (a whole JPEG stream, or a tables-only stream as
// a TIFF's JPEGTables holds) read by libjpeg: the luminance table's quality
// estimate, and for a whole stream its sampling and whether it is
// progressive. False when libjpeg cannot read them.
struct JpegHeader {
    int width = 0, height = 0, components = 0;
    int quality = 0;
    int subsampling = -1;  // TJSAMP_*
    bool progressive = false;
    int densityUnit = 0, xDensity = 0;  // JFIF: 1 per inch, 2 per centimetre
};
bool ReadJpegHeader(const unsigned char *bytes, std::size_t count, bool tablesOnly, JpegHeader *header);

}  // namespace pageform
