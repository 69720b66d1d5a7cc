// TiffPageBench.cpp - reading page n of a TIFF of 2,000 pages (100 x 75
// grey): LoadImageFile costs the same for every n once the file's
// directories are known, and the first read of a file (each read on one of
// five copies, more than are kept) walks the chain once. The peer is
// libvips' own loader asked for page n, which walks the directories to n
// and on to the end to count them. Single thread (VIPS_CONCURRENCY=1).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>
#include <vips/vips.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/support/TiffBuilder.h"

namespace {

const int PageCount = 2000;
const int Copies = 5;  // more files than the reader keeps the directories of

// The folder with book-0.tif .. book-4.tif, made once per run.
const std::string &Folder()
{
    static const std::string folder = [] {
        setenv("VIPS_CONCURRENCY", "1", 1);
        std::string pattern = "/tmp/kel-bench-pages-XXXXXX";
        std::string made = mkdtemp(pattern.data()) != nullptr ? pattern : std::string("/tmp");
        std::vector<tifftest::PageSpec> pages(PageCount, tifftest::PageSpec{100, 75, 300, 200});
        const std::string bytes = tifftest::MakeTiff(pages);
        for (int copy = 0; copy < Copies; copy++) {
            std::ofstream out(made + "/book-" + std::to_string(copy) + ".tif", std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        std::string error;
        StartImageLibrary(&error);
        return made;
    }();
    return folder;
}

std::string Book(int copy) { return Folder() + "/book-" + std::to_string(copy) + ".tif"; }

void LoadPage(benchmark::State &state, const std::string &path)
{
    ImageLoadOptions options;
    options.page = static_cast<int>(state.range(0));
    ImageInfo info;
    std::string error;
    BitmapBuffer *bitmap = LoadImageFile(path.c_str(), options, &info, &error);
    if (bitmap == nullptr) state.SkipWithError(error.c_str());
    BitmapBuffer::Destroy(bitmap);
}

void BM_OurPageN(benchmark::State &state)
{
    const std::string path = Book(0);
    for (auto _ : state) LoadPage(state, path);
}

void BM_OurPageNFirstReadOfAFile(benchmark::State &state)
{
    int copy = 0;
    Folder();
    for (auto _ : state) LoadPage(state, Book(copy++ % Copies));
}

void BM_LibvipsPageN(benchmark::State &state)
{
    const std::string path = Book(0);
    for (auto _ : state) {
        VipsImage *image = nullptr;
        if (vips_tiffload(path.c_str(), &image, "page", static_cast<int>(state.range(0)) - 1, "access",
                          VIPS_ACCESS_SEQUENTIAL, NULL) != 0) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
        double mean = 0;
        vips_avg(image, &mean, NULL);
        benchmark::DoNotOptimize(mean);
        g_object_unref(image);
    }
}

void Pages(benchmark::internal::Benchmark *benchmark)
{
    for (int page : {1, 500, 1000, 2000}) benchmark->Arg(page);
    benchmark->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_OurPageN)->Apply(Pages);
BENCHMARK(BM_OurPageNFirstReadOfAFile)->Apply(Pages);
BENCHMARK(BM_LibvipsPageN)->Apply(Pages);
