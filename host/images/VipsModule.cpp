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

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "host/images/PixelLimit.h"

namespace {

const char *const ModuleFolders[] = {"/", "/../lib/", "/../lib/kel_AutoRotate/"};

// The folder of the object this function is part of, as an absolute path.
std::string OwnFolder()
{
    Dl_info where;
    struct link_map *object = nullptr;
    if (dladdr1(reinterpret_cast<void *>(&OwnFolder), &where, reinterpret_cast<void **>(&object),
                RTLD_DL_LINKMAP) == 0)
        return "";
    // the program itself has no name in its link map: ask the kernel
    const char *name = object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0'
                           ? object->l_name
                           : "/proc/self/exe";
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) return "";
    std::string path = resolved;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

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
    std::call_once(state.found, [&state] {
        const std::string folder = OwnFolder();
        if (folder.empty()) {
            state.error = "cannot find the folder of the image libraries";
            return;
        }
        for (const char *relative : ModuleFolders) {
            const std::string candidate = folder + relative + KEL_VIPS_MODULE_FILE;
            if (access(candidate.c_str(), R_OK) == 0) {
                state.path = candidate;
                return;
            }
        }
        state.error = std::string("cannot find the image module ") + KEL_VIPS_MODULE_FILE + " beside " + folder +
                      " (nor in ../lib, ../lib/kel_AutoRotate)";
    });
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
    errno = 0;
    void *module = dlopen(state.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        // Not remembered: a module that could not be mapped for want of
        // memory may well open at the next file.
        const bool noMemory = errno == ENOMEM;
        const char *why = dlerror();
        *error = std::string("cannot start libvips (") + (noMemory ? "out of memory: " : "") +
                 (why != nullptr ? why : "dlopen failed") + ")";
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
