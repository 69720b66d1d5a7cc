// LeptonicaAlone.cpp - leptonica-alone: Leptonica's answers for pages, with
// no plug-in before it, as JSON lines like autorotate's ("turn", "skew",
// "ms"), for comparing the correction stage with its peer.
//   leptonica-alone FILE...
// Method: the page as the correction stage sees it (GreyPage, kel_refine.so):
//   Leptonica's sweep over +-47 degrees with its binary search, then its
//   text-orientation decision on the page straightened by that angle; a page
//   with no decision keeps turn 0.
#include <chrono>
#include <cstdio>
#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tools/correction/GreyPage.h"
#include "tools/correction/RefineLoader.h"

int main(int argc, char **argv)
{
    std::string problem;
    const correction::RefineModule *module = correction::LoadRefineModule(&problem);
    if (module == nullptr || !StartImageLibrary(&problem)) {
        std::fprintf(stderr, "leptonica-alone: %s\n", problem.c_str());
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        auto start = std::chrono::steady_clock::now();
        ImageLoadOptions options;
        ImageInfo info;
        std::string error;
        BitmapBuffer *page = LoadImageFile(argv[i], options, &info, &error);
        if (page == nullptr) {
            std::fprintf(stderr, "leptonica-alone: %s\n", error.c_str());
            continue;
        }
        if (page->Resolution() <= 0) page->SetResolution(300);
        correction::GreyPage grey = correction::MakeGreyPage(*page);
        BitmapBuffer::Destroy(page);
        KelRefinePage view = grey.View();
        KelRefineSession *session = module->open(&view);
        KelSkewReading skew{};
        KelOrientReading orient{};
        if (session != nullptr) {
            module->skew(session, 0.0, 47.0, &skew);
            module->orient(session, skew.angle, &orient);
            module->close(session);
        }
        static const int turns[4] = {0, 90, 180, -90};
        int turn = orient.quarterTurns >= 0 ? turns[orient.quarterTurns] : 0;
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                           .count();
        std::printf("{\"input\":\"%s\",\"status\":\":OK\",\"turn\":%d,\"skew\":%.17g,\"ms\":%lld}\n", argv[i], turn,
                    skew.angle, ms);
    }
    return 0;
}
