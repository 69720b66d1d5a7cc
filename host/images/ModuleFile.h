// ModuleFile.h - finding and opening the modules of our own (kelvips.so,
// kelforms.so) that hold the heavy image libraries, opened on first use.
//   std::string FindModuleFile(const char *file, std::string *error)
//   void *OpenModuleFile(const std::string &path, std::string *error, bool *noMemory)
#pragma once

#include <string>

// The absolute path of file beside the object (program or shared library)
// this code is part of, or in ../lib or ../lib/kel_AutoRotate from there:
// the build's bin/ and lib/ folders and the installed layout. Empty, with
// *error set, when it is in none of them.
std::string FindModuleFile(const char *file, std::string *error);

// dlopen(path) with RTLD_NOW | RTLD_LOCAL (the module's library symbols stay
// its own) | RTLD_NODELETE (libraries with threads or handlers of their own
// must not be unmapped). Null with *error = the loader's reason, prefixed
// "out of memory: " when mapping failed for want of memory (the caller may
// try again then).
void *OpenModuleFile(const std::string &path, std::string *error, bool *noMemory);
