// FileBytes.h - whole files as bytes, for the writers that work in memory
// (JPEG transforms, PDF pages).
//   bool ReadFileBytes(const char *path, std::vector<unsigned char> *bytes, std::string *reason)
//   bool WriteNewFile(const char *path, const unsigned char *data, std::size_t size, std::string *reason)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Files larger than this are not read whole (a page's file is far smaller).
constexpr std::size_t MaxFileBytes = std::size_t(1) << 30;

bool ReadFileBytes(const char *path, std::vector<unsigned char> *bytes, std::string *reason);

// Creates path, which must not exist yet (O_EXCL), and writes data into it;
// on failure (a full disk, say) the file is removed again.
bool WriteNewFile(const char *path, const unsigned char *data, std::size_t size, std::string *reason);
