// FormModule.cpp - opening kelforms.so, the module of the form readers and
// writers that need libtiff, libjpeg, TurboJPEG or qpdf, when a page first
// needs one of them.
//   const FormModuleFunctions *OpenFormModule(std::string *error)
//   bool TakeFormModuleFailure(std::string *error)
// Method: the file is found beside the program (ModuleFile.h) and opened
//   with RTLD_LOCAL and RTLD_NODELETE; its one export gives the table.
// Invariants: opened at most once a process, under a lock; a missing or
//   foreign module is remembered and reported to every later caller, a
//   mapping that failed for want of memory is tried again next time.
#include "host/images/FormModule.h"

#include <mutex>

#include <dlfcn.h>

#include "host/images/ModuleFile.h"

namespace {

struct ModuleState {
    std::mutex opening;
    bool settled = false;  // found and opened, or refused for good
    std::string error;
    const FormModuleFunctions *functions = nullptr;
};

// A call on this thread found no module since the last take.
thread_local bool refused = false;

ModuleState &State()
{
    static ModuleState state;
    return state;
}

const FormModuleFunctions *Open(ModuleState &state)
{
    const std::string prefix = std::string("cannot open the form module ") + KEL_FORMS_MODULE_FILE + " (";
    std::string why;
    const std::string path = FindModuleFile(KEL_FORMS_MODULE_FILE, &why);
    if (path.empty()) {
        state.settled = true;
        state.error = prefix + why + ")";
        return nullptr;
    }
    bool noMemory = false;
    void *module = OpenModuleFile(path, &why, &noMemory);
    if (module == nullptr) {
        state.settled = !noMemory;
        state.error = prefix + why + ")";
        return nullptr;
    }
    state.settled = true;
    FormModuleEntryFunction entry = reinterpret_cast<FormModuleEntryFunction>(dlsym(module, KEL_FORMS_MODULE_ENTRY));
    const FormModuleFunctions *functions = entry != nullptr ? entry(sizeof(FormModuleFunctions)) : nullptr;
    if (functions == nullptr || functions->size != sizeof(FormModuleFunctions)) {
        state.error = prefix + path + " is not this build's form module)";
        return nullptr;
    }
    return functions;
}

}  // namespace

const FormModuleFunctions *OpenFormModule(std::string *error)
{
    ModuleState &state = State();
    std::lock_guard<std::mutex> hold(state.opening);
    if (!state.settled) state.functions = Open(state);
    if (state.functions == nullptr) {
        refused = true;
        *error = state.error;
    }
    return state.functions;
}

bool TakeFormModuleFailure(std::string *error)
{
    if (!refused) return false;
    refused = false;
    ModuleState &state = State();
    std::lock_guard<std::mutex> hold(state.opening);
    *error = state.error;
    return true;
}
