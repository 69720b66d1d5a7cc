// PageAngles.cpp - kel-page-angles: the page analysis' angle for raw page
// files under a fixed set of settings, one line each, the double written as
// its 64 bits in hex (and in %.17g for the reader), so that the output of two
// builds can be compared byte for byte.
//   kel-page-angles PAGE.raw...
// Exit status 1 when a page cannot be read or analysed (the reason on stderr).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "analysis/AnalysePage.h"
#include "host/bitmap/BitmapBuffer.h"
#include "host/win/RawPage.h"

namespace {

struct Setting {
    const char *name;
    unsigned char skewWanted, orientationWanted, directionHint, lrHint;
};

// AutoRotate's and Deskew's flags, with the hints a script may give.
const Setting Settings[] = {
    {"AutoRotate", 0, 1, 0, 0}, {"AutoRotate LR=1", 0, 1, 0, 1}, {"AutoRotate OR=2", 0, 1, 2, 0},
    {"Deskew", 1, 0, 0, 0},     {"Deskew OR=1", 1, 0, 1, 0},     {"Deskew OR=2", 1, 0, 2, 0},
};

const char *BaseName(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

bool PrintAngles(const char *path)
{
    std::string error;
    BitmapBuffer *page = ReadRawPage(path, &error);
    if (page == nullptr) {
        std::fprintf(stderr, "kel-page-angles: %s\n", error.c_str());
        return false;
    }
    bool analysed = true;
    for (const Setting &s : Settings) {
        try {
            double angle = analysis::AnalysePage(page->Pixels(), page->Width(), page->Height(), s.skewWanted,
                                                 s.orientationWanted, s.directionHint, s.lrHint,
                                                 page->Resolution());
            uint64_t bits = 0;
            std::memcpy(&bits, &angle, sizeof bits);
            std::printf("%s\t%s\t%016" PRIx64 "\t%.17g\n", BaseName(path), s.name, bits, angle);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kel-page-angles: %s, %s: %s\n", path, s.name, e.what());
            analysed = false;
        }
    }
    BitmapBuffer::Destroy(page);
    return analysed;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kel-page-angles PAGE.raw...\n");
        return 2;
    }
    bool ok = true;
    for (int i = 1; i < argc; i++) ok = PrintAngles(argv[i]) && ok;
    return ok ? 0 : 1;
}
