// VipsModule.cpp - finding and opening kelvips.so, the module of the libvips
// reader and writer, when a file first needs it.
//   bool FindVipsModule(std::string *error)
//   const VipsModuleFunctions *OpenVipsModule(std::string *error)
// Method: the module is looked for beside the object (program or shared
//   library) that holds this code, then in ../lib and ../lib/kel_AutoRotate
//   from there: the build's bin/ and lib/ folders and the installed layout.
//   It is opened with RTLD_LOCAL (its libvips symbols stay its own) and
//   RTLD_NODELETE: libvips keeps worker threads that must not outlive it.
// Invariants: found and opened at most once a process (std::call_once); a
//   failure is remembered and reported to every later caller.
#include "host/images/VipsModule.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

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
    std::once_flag found, opened;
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
    std::call_once(state.opened, [&state] {
        void *module = dlopen(state.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (module == nullptr) {
            const char *why = dlerror();
            state.error = std::string("cannot start libvips (") + (why != nullptr ? why : "dlopen failed") + ")";
            return;
        }
        VipsModuleEntryFunction entry =
            reinterpret_cast<VipsModuleEntryFunction>(dlsym(module, KEL_VIPS_MODULE_ENTRY));
        const VipsModuleFunctions *functions = entry != nullptr ? entry() : nullptr;
        if (functions == nullptr || functions->size != sizeof(VipsModuleFunctions)) {
            state.error = "cannot start libvips (" + state.path + " is not this build's image module)";
            return;
        }
        if (!functions->start(&state.error)) return;
        state.functions = functions;
    });
    if (state.functions == nullptr) *error = state.error;
    return state.functions;
}
