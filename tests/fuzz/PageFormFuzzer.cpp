// PageFormFuzzer.cpp - ReadPageForm and CountFormPages (what the tool reads
// of every input page to write it back in its form) on arbitrary bytes
// written to a file: TIFF (G4, LZW, JPEG), JPEG, PNG, GIF and PDF seeds and
// whatever the fuzzer makes of them.
// Allowed outcomes: a form whose numbers are in range, or false with a
// message that names the file. A crash, a sanitizer report or a leak is a
// finding (libtiff, libjpeg and qpdf are not instrumented, so only what
// reaches our code is seen in full).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/images/OutputForm.h"
#include "host/images/PageForm.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

const std::string &FilePath() { return fuzz::ScratchFile("kel-fuzz-form"); }

bool NamesFile(const std::string &error)
{
    return error.compare(0, FilePath().size() + 2, "'" + FilePath() + "'") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(FilePath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the scratch file opens");
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "the bytes are written");
    FUZZ_CHECK(std::fclose(file) == 0, "the scratch file closes");
    const char *path = FilePath().c_str();

    std::string error;
    int pages = CountFormPages(path, &error);
    FUZZ_CHECK(pages > 0 || NamesFile(error), "a page count error names the file");
    for (int page = 1; page <= (pages > 2 ? 2 : pages) + 1; page++) {
        PageForm form;
        error.clear();
        if (!ReadPageForm(path, page, &form, &error)) {
            FUZZ_CHECK(NamesFile(error), "a form error names the file");
            continue;
        }
        FUZZ_CHECK(form.jpegQuality >= 0 && form.jpegQuality <= 100, "a quality of 0..100");
        FUZZ_CHECK(form.dpi >= 0, "no negative resolution");
        for (const char *format : {"png", "jpeg", "tiff", "pdf"}) {
            OutputForm out = ChooseOutputForm(form, PixelContent::Grey, format, 0);
            FUZZ_CHECK(out.kind != PixelKind::Palette, "a palette page is written grey or RGB");
            FUZZ_CHECK(out.jpeg.quality >= 1 && out.jpeg.quality <= 100, "an encoding quality of 1..100");
        }
    }
    return 0;
}
