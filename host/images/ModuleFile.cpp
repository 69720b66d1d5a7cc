// ModuleFile.cpp - finding and opening a module of our own beside the
// program or library that holds this code.
//   std::string FindModuleFile(const char *file, std::string *error)
//   void *OpenModuleFile(const std::string &path, std::string *error, bool *noMemory)
// Method: the folder is that of the object holding this function (dladdr1's
//   link map; the program itself, which has no name there, through
//   /proc/self/exe), resolved to an absolute path; the module is looked for
//   there, then in ../lib and ../lib/kel_AutoRotate.
#include "host/images/ModuleFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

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

}  // namespace

std::string FindModuleFile(const char *file, std::string *error)
{
    const std::string folder = OwnFolder();
    if (folder.empty()) {
        *error = "cannot find the folder of the image libraries";
        return "";
    }
    for (const char *relative : ModuleFolders) {
        const std::string candidate = folder + relative + file;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    *error = std::string("cannot find the image module ") + file + " beside " + folder +
             " (nor in ../lib, ../lib/kel_AutoRotate)";
    return "";
}

void *OpenModuleFile(const std::string &path, std::string *error, bool *noMemory)
{
    errno = 0;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module != nullptr) return module;
    *noMemory = errno == ENOMEM;
    const char *why = dlerror();
    *error = std::string(*noMemory ? "out of memory: " : "") + (why != nullptr ? why : "dlopen failed");
    return nullptr;
}
