// VipsModule.h - the libvips reader and writer as a module of their own
// (kelvips.so), opened on first use, so a program that reads and writes only
// plain PNG files never loads libvips and its hundred libraries.
//   bool FindVipsModule(std::string *error)
//   const VipsModuleFunctions *OpenVipsModule(std::string *error)
// The module exports one C function, VipsModuleEntry, that gives its table
// of functions; no libvips type crosses this header.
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
    bool (*write)(const BitmapBuffer *bitmap, ImageFormat format, bool grey, const char *path,
                  std::string *reason);
};

#define KEL_VIPS_MODULE_FILE "kelvips.so"
#define KEL_VIPS_MODULE_ENTRY "VipsModuleEntry"
extern "C" typedef const VipsModuleFunctions *(*VipsModuleEntryFunction)();

// Finds the module file, without opening it: beside the program or library
// this code is part of, or in ../lib or ../lib/kel_AutoRotate from there.
// Once per process (later calls report the first answer).
bool FindVipsModule(std::string *error);

// Opens the module and starts libvips, once per process (later calls give
// the first answer): the table, or null with *error set.
const VipsModuleFunctions *OpenVipsModule(std::string *error);
