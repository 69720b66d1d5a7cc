// PixelLimit.h - the largest page, in pixels, that this process reads.
//   std::uint64_t DefaultPixelLimit(int workers, std::string *origin)
//   void SetPixelLimit(std::uint64_t pixels, const std::string &origin)
//   bool CheckPixelLimit(const char *path, int width, int height, std::string *error)
// A page costs about PeakBytesPerPixel of memory while it is read, corrected
// and written; a small file can declare a page far larger than the machine
// can hold (a few hundred KB of PNG for 324 million pixels), so the limit is
// checked on the header, before any pixel is decoded.
#pragma once

#include <cstdint>
#include <string>

// Measured: a page corrected by the tool peaks at about 10 bytes a pixel of
// resident memory (the pixels, the plug-in's copies, the writer's buffers);
// 12 leaves room.
constexpr std::uint64_t PeakBytesPerPixel = 12;
// However little memory there is, pages up to this size are read: an A3
// page at 600 dpi is 70 million pixels, A4 35 million.
constexpr std::uint64_t MinPixelLimit = 50000000;

// Half of the memory this process may use (the machine's, or its control
// group's limit when lower), shared by workers pages read at once (0 = one
// per core this process may run on), at PeakBytesPerPixel; at least
// MinPixelLimit and at most the fixed limit of ImageFiles.h. *origin, when
// given, says so in words for the refusal message.
std::uint64_t DefaultPixelLimit(int workers, std::string *origin = nullptr);

// Sets the limit for every later read in this process; origin says where it
// comes from, for the refusal message ("from this machine's memory ...").
// Until it is set, the default for one worker applies.
void SetPixelLimit(std::uint64_t pixels, const std::string &origin);

// The limit in force, and its origin.
std::uint64_t PixelLimit(std::string *origin);

// False with *error = "'path': an image of W x H pixels is refused (...)"
// when the page is over the limit.
bool CheckPixelLimit(const char *path, int width, int height, std::string *error);
