// VipsTiffSource.h - one page of a TIFF file as a libvips source of its own.
//   VipsSource *OpenTiffPageSource(const char *path, const TiffPage &page, std::string *error)
// Only the libvips reader includes this header.
#pragma once

#include <string>

#include <vips/vips.h>

#include "host/images/TiffPages.h"

// A source that reads the file at path as it is, except for the bytes of
// page's two patches: libvips' TIFF reader then sees a file of one page, the
// page asked for, and neither walks the directories before it to find it nor
// those after it to count them. Null with *error = "'path': reason". The
// caller owns the reference; the file stays open until the source goes.
VipsSource *OpenTiffPageSource(const char *path, const TiffPage &page, std::string *error);
