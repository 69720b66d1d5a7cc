// VipsModuleEntry.cpp - the one export of kelvips.so: the table of its
// libvips reader and writer functions (see VipsModule.h).
// Invariants: everything else in the module is hidden (built with hidden
//   visibility), so its copies of shared helpers never meet the caller's.
#include "host/images/VipsLibrary.h"
#include "host/images/VipsModule.h"
#include "host/images/VipsReader.h"
#include "host/images/VipsWriter.h"

extern "C" __attribute__((visibility("default"))) const VipsModuleFunctions *VipsModuleEntry()
{
    static const VipsModuleFunctions functions = {
        sizeof(VipsModuleFunctions), StartVipsLibrary, ReadVipsInfo, LoadVipsPage, WriteVipsFile,
    };
    return &functions;
}
