// TemporaryOutput.h - the protocol every image writer goes through: the file
// is written under a temporary name in the target's folder and renamed over
// the target only when complete.
//   bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error)
// No image library here.
#pragma once

#include <functional>
#include <string>

// Writes a complete file at temporary (a name that does not exist yet), or
// gives false with *reason set.
using TemporaryWrite = std::function<bool(const char *temporary, std::string *reason)>;

// Runs write on a temporary name beside path, makes the result durable and
// renames it over path. A failure leaves an existing file at path untouched,
// no temporary behind, and *error = "'path': reason".
bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error);
