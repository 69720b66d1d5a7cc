// FormOutput.h - a corrected page written in the form its input came in.
//   OutputWrite WriteFormOutput(const PageJob &job, const BitmapBuffer *bitmap, double angleDegrees, std::string *error)
#pragma once

#include <cstddef>
#include <string>

#include "tools/PageWork.h"

class BitmapBuffer;

namespace tool {

enum class OutputWrite {
    Written,   // job.temporary holds the page
    Failed,    // *error says why; no temporary left
    NotMine,   // a form the host's image files write (8-bit PNG, WebP): the caller saves it with kelhost.save
};

// Borrows: bitmap, the corrected page (RGB). angleDegrees is the whole turn
// that made bitmap from the input page (clockwise as displayed). Writes
// job.temporary:
//   - the input's own bytes when nothing was turned and the output has the
//     input's format (and the input is a single page);
//   - a JPEG input turned by whole quarter turns, its DCT blocks moved
//     (re-encoded, with a log record, when its size is not whole blocks);
//   - else bitmap in the input's form (OutputForm).
OutputWrite WriteFormOutput(const PageJob &job, const BitmapBuffer *bitmap, double angleDegrees, std::string *error);

// The output format of a file name: "png", "jpeg", "tiff", "webp", "pdf"; "" for others.
std::string FormatOfName(const std::string &path);

// The form of a corrected page held as grey pixels (count of them at
// pixels): GreyPng when its input's form makes it an 8-bit grey PNG (written
// from the pixels as they are), Other when another form (the caller makes
// an RGB bitmap of them), Failed with *error when the input's form cannot
// be read.
enum class GreyForm { GreyPng, Other, Failed };
GreyForm ChooseGreyForm(const PageJob &job, const unsigned char *pixels, std::size_t count, std::string *error);

}  // namespace tool
