// VipsModule.h - the libvips reader and writer as a module of their own
// (kelvips.so), opened on first use, so a program that reads and writes only
// plain PNG files never loads libvips and its hundred libraries.
//   bool FindVipsModule(std::string *error)
//   const VipsModuleFunctions *OpenVipsModule(std::string *error)
// The module exports one C function, VipsModuleEntry, that takes the host's
// table (the state the module must share: the pixel limit) and gives its
// own; no libvips type crosses this header.
#pragma once

#include <cstddef>
#include <string>

#include "host/images/ImageFiles.h"
#include "host/images/ImageProbe.h"

class BitmapBuffer;

// The module's functions (VipsLibrary.h, VipsReader.h, VipsWriter.h say what
// each does). size is the table's size, a check that the module and its
// caller were built from the same sources.
struct VipsModuleFunctions {
    std::size_t size;
    bool (*start)(std::string *error);
    bool (*readInfo)(const char *path, ImageFormat format, const ImageLoadOptions &options, ImageInfo *info,
                     std::string *error);
    BitmapBuffer *(*loadPage)(const char *path, ImageFormat format, const ImageLoadOptions &options,
                              ImageInfo *info, std::string *error);
    bool (*write)(const BitmapBuffer *bitmap, ImageFormat format, bool grey, int fd, std::string *reason);
};

// What the module calls back: the process's pixel limit (PixelLimit.h) is
// the caller's, set by the program, so the module keeps no copy of it.
struct VipsHostFunctions {
    std::size_t size;
    bool (*checkPixelLimit)(const char *path, int width, int height, std::string *error);
};

#define KEL_VIPS_MODULE_FILE "kelvips.so"
#define KEL_VIPS_MODULE_ENTRY "VipsModuleEntry"
extern "C" typedef const VipsModuleFunctions *(*VipsModuleEntryFunction)(const VipsHostFunctions *host);

// Finds the module file, without opening it: beside the program or library
// this code is part of, or in ../lib or ../lib/kel_AutoRotate from there.
// Once per process (later calls report the first answer).
bool FindVipsModule(std::string *error);

// Opens the module and starts libvips, once per process: the table, or null
// with *error set ("cannot start libvips (...)", with "out of memory" when
// that was why the libraries could not be mapped; such a failure is tried
// again at the next call, every other is final).
const VipsModuleFunctions *OpenVipsModule(std::string *error);
