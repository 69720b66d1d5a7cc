// ImageErrors.h - the one form of every image file error: "'path': reason".
//   bool FailFile(std::string *error, const char *path, const std::string &reason)
// No libraries here: the probe, the readers, the writers and the dispatcher
// all word their failures through it, so a script sees one style of message.
#pragma once

#include <string>

inline std::string QuotedPath(const char *path) { return std::string("'") + path + "'"; }

// Sets *error and gives false, so a failing step can end with return FailFile(...).
inline bool FailFile(std::string *error, const char *path, const std::string &reason)
{
    *error = QuotedPath(path) + ": " + reason;
    return false;
}
