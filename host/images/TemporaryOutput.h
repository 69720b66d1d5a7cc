// TemporaryOutput.h - the protocol every image writer goes through: the file
// is written into a temporary file of its own in the target's folder and
// renamed over the target only when complete.
//   bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error)
// No image library here.
#pragma once

#include <functional>
#include <string>

// Writes the complete file through fd (open for writing, empty, at offset 0;
// the caller closes it), or gives false with *reason set.
using TemporaryWrite = std::function<bool(int fd, std::string *reason)>;

// Creates a temporary beside path that nobody else can have made or reach
// (exclusive, no symbolic link followed, an unguessable name, mode 0600
// while it is written), runs write on it, gives it its final mode, makes it
// durable and renames it over path. The final mode is an existing regular
// file's own (so a private file stays private), else 0666 less the umask.
// A failure leaves an existing file at path untouched, no temporary behind,
// and *error = "'path': reason".
bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error);
