// VipsModule.cpp - finding and opening kelvips.so, the module of the libvips
// reader and writer, when a file first needs it.
//   bool FindVipsModule(std::string *error)
//   const VipsModuleFunctions *OpenVipsModule(std::string *error)
// Method: the module is looked for beside the object (program or shared
//   library) that holds this code, then in ../lib and ../lib/kel_AutoRotate
//   from there: the build's bin/ and lib/ folders and the installed layout.
//   It is opened with RTLD_LOCAL (its libvips symbols stay its own) and
//   RTLD_NODELETE: libvips keeps worker threads that must not outlive it.
// Invariants: found once a process, opened and started at most once; a
//   failure to find the file or to start libvips is remembered and reported
//   to every later caller, a failure of dlopen itself (no memory to map the
//   libraries) is tried again at the next file.
#include "host/images/VipsModule.h"

#include <mutex>

#include <dlfcn.h>

#include "host/images/ModuleFile.h"
#include "host/images/PixelLimit.h"

namespace {

struct ModuleState {
    std::once_flag found;
    std::mutex opening;
    bool settled = false;  // opened, and libvips started or refused to
    std::string path, error;
    const VipsModuleFunctions *functions = nullptr;
};

ModuleState &State()
{
    static ModuleState state;
    return state;
}

}  // namespace

bool FindVipsModule(std::string *error)
{
    ModuleState &state = State();
    std::call_once(state.found, [&state] { state.path = FindModuleFile(KEL_VIPS_MODULE_FILE, &state.error); });
    if (state.path.empty()) *error = state.error;
    return !state.path.empty();
}

const VipsModuleFunctions *OpenVipsModule(std::string *error)
{
    if (!FindVipsModule(error)) return nullptr;
    ModuleState &state = State();
    std::lock_guard<std::mutex> hold(state.opening);
    if (state.settled) {
        if (state.functions == nullptr) *error = state.error;
        return state.functions;
    }
    bool noMemory = false;
    std::string why;
    void *module = OpenModuleFile(state.path, &why, &noMemory);
    if (module == nullptr) {
        // Not remembered: a module that could not be mapped for want of
        // memory may well open at the next file.
        *error = "cannot start libvips (" + why + ")";
        return nullptr;
    }
    state.settled = true;
    VipsModuleEntryFunction entry = reinterpret_cast<VipsModuleEntryFunction>(dlsym(module, KEL_VIPS_MODULE_ENTRY));
    static const VipsHostFunctions host = {sizeof(VipsHostFunctions), CheckPixelLimit};
    const VipsModuleFunctions *functions = entry != nullptr ? entry(&host) : nullptr;
    if (functions == nullptr || functions->size != sizeof(VipsModuleFunctions)) {
        state.error = "cannot start libvips (" + state.path + " is not this build's image module)";
    } else if (functions->start(&state.error)) {
        state.functions = functions;
    }
    if (state.functions == nullptr) *error = state.error;
    return state.functions;
}
