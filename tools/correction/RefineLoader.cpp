// RefineLoader.cpp - opens kel_refine.so with dlopen on first use.
// Method: the module lies where the plug-in does (../lib or
//   ../lib/kel_AutoRotate from the program's folder), or KEL_REFINE_MODULE; RTLD_LOCAL keeps Leptonica
//   and Tesseract out of the program's symbol space. The module's log sink
//   writes to the host's shared logger (log4cplus through CommonLogger),
//   with the isEnabledFor check first, as the plug-in logs.
// Invariants: opened at most once; the answer (module or problem) is kept.
#include "tools/correction/RefineLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "host/logging/HostLogging.h"

namespace correction {
namespace {

std::once_flag loadOnce;
RefineModule module;
bool loaded = false;
std::string loadProblem;

void LogToHost(int32_t level, const char *text)
{
    log4cplus::Logger logger = CommonLogger();
    if (!logger.isEnabledFor(level)) return;
    logger.forcedLog(level, LOG4CPLUS_C_STR_TO_TSTRING(text != nullptr ? text : ""), __FILE__, __LINE__);
}

std::string ModulePath(std::string *problem)
{
    const char *chosen = std::getenv("KEL_REFINE_MODULE");
    if (chosen != nullptr && chosen[0] != '\0') return chosen;
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        *problem = "cannot find the program's own folder (/proc/self/exe)";
        return "";
    }
    std::string folder(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/'));
    for (const char *relative : {"/../lib/", "/../lib/kel_AutoRotate/"}) {
        std::string path = folder + relative + "kel_refine.so";
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    *problem = "the correction module kel_refine.so is neither in " + folder + "/../lib nor in " + folder +
               "/../lib/kel_AutoRotate";
    return "";
}

template <typename Fn>
bool Bind(void *handle, const char *name, Fn *fn, std::string *problem)
{
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (*fn == nullptr) *problem = std::string("kel_refine.so lacks ") + name;
    return *fn != nullptr;
}

void Load()
{
    std::string path = ModulePath(&loadProblem);
    if (path.empty()) return;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        loadProblem = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return;
    }
    KelRefineVersionFn version = nullptr;
    KelRefineSetLogFn setLog = nullptr;
    RefineModule found;
    if (!Bind(handle, KEL_REFINE_VERSION, &version, &loadProblem) ||
        !Bind(handle, KEL_REFINE_SET_LOG, &setLog, &loadProblem) ||
        !Bind(handle, KEL_REFINE_OPEN, &found.open, &loadProblem) ||
        !Bind(handle, KEL_REFINE_CLOSE, &found.close, &loadProblem) ||
        !Bind(handle, KEL_REFINE_TURNED, &found.turned, &loadProblem) ||
        !Bind(handle, KEL_REFINE_SKEW, &found.skew, &loadProblem) ||
        !Bind(handle, KEL_REFINE_ORIENT, &found.orient, &loadProblem) ||
        !Bind(handle, KEL_REFINE_OSD, &found.osd, &loadProblem) ||
        !Bind(handle, KEL_REFINE_OSD_HELPER, &found.osdHelper, &loadProblem))
        return;  // the handle stays open: nothing of it is used
    if (version() != KelRefineVersion) {
        loadProblem = path + " is of another version";
        return;
    }
    setLog(LogToHost);
    module = found;
    loaded = true;
    loadProblem.clear();
}

}  // namespace

const RefineModule *LoadRefineModule(std::string *problem)
{
    std::call_once(loadOnce, Load);
    if (!loaded) {
        if (problem != nullptr) *problem = loadProblem;
        return nullptr;
    }
    return &module;
}

}  // namespace correction
