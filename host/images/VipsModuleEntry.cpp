// VipsModuleEntry.cpp - the one export of kelvips.so: the table of its
// libvips reader and writer functions (see VipsModule.h), and the calls back
// into the host that opened it.
// Invariants: everything else in the module is hidden (built with hidden
//   visibility), so its copies of shared helpers never meet the caller's;
//   what holds process state (the pixel limit) is the caller's, reached
//   through the host's table.
#include "host/images/PixelLimit.h"
#include "host/images/VipsLibrary.h"
#include "host/images/VipsModule.h"
#include "host/images/VipsReader.h"
#include "host/images/VipsWriter.h"

namespace {

const VipsHostFunctions *host = nullptr;

}  // namespace

// The module's probe checks sizes through this: the host's limit.
bool CheckPixelLimit(const char *path, int width, int height, std::string *error)
{
    return host->checkPixelLimit(path, width, height, error);
}

extern "C" __attribute__((visibility("default"))) const VipsModuleFunctions *VipsModuleEntry(
    const VipsHostFunctions *caller)
{
    if (caller == nullptr || caller->size != sizeof(VipsHostFunctions)) return nullptr;
    host = caller;
    static const VipsModuleFunctions functions = {
        sizeof(VipsModuleFunctions), StartVipsLibrary, ReadVipsInfo, LoadVipsPage, WriteVipsFile,
    };
    return &functions;
}
