// RefineLoader.h - kel_refine.so, opened on first use.
//   const RefineModule *LoadRefineModule(std::string *problem)
// The module lies beside the plug-in (the build's lib folder, or
// lib/kel_AutoRotate of an installation); KEL_REFINE_MODULE names another
// file (tests). It is opened once per process, on the first page that needs
// it, and stays loaded; its messages go to the host's shared log.
#pragma once

#include <string>

#include "tools/correction/RefineApi.h"

namespace correction {

struct RefineModule {
    KelRefineOpenFn open = nullptr;
    KelRefineCloseFn close = nullptr;
    KelRefineTurnedFn turned = nullptr;
    KelRefineSkewFn skew = nullptr;
    KelRefineOrientFn orient = nullptr;
    KelRefineOsdFn osd = nullptr;
    KelRefineOsdHelperFn osdHelper = nullptr;
};

// The module's functions, or null with *problem set (the same answer on
// every later call). Thread-safe.
const RefineModule *LoadRefineModule(std::string *problem);

}  // namespace correction
