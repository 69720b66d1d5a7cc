// RefineModule.cpp - the exported face of kel_refine.so: sessions, the log
// sink, and the binarisation that every reading shares.
// Method: a grey page is thresholded once at Otsu's level (the level that
//   best separates the histogram's two classes, held between 64 and 216 so
//   that a blank or all-dark page does not turn to noise), into a 1-bit Pix
//   (1 = ink); the histogram comes with the page (GreyPage counts it while
//   it makes the page) or is counted here. The counts and the thresholding
//   are shared among the page's threads (bands of rows, a set of counts a
//   thread, summed at the end), so the ink is the same on any number of
//   threads; with SSSE3 sixteen pixels are compared at once. Leptonica's own messages are routed to the tool's sink
//   (leptSetStderrHandler) and only warnings and worse are produced.
// Invariants: nothing here writes to the terminal; every Pix is destroyed
//   by its owner on every path.
#include <leptonica/allheaders.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEL_INK_SSSE3 1
#endif

#include "host/platform/WorkerThreads.h"

#include "tools/correction/refine/BitPlane.h"
#include "tools/correction/refine/InkTurn.h"
#include "tools/correction/refine/OsdModule.h"
#include "tools/correction/refine/RefineSession.h"

#define KEL_REFINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex sinkMutex;
KelRefineLogSink logSink = nullptr;

void LeptonicaMessage(const char *text)
{
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) refine::Log(refine::LogDebug, "leptonica: " + line);
}

// Otsu's threshold of a 256-bin histogram: grey values at or below it are ink.
int OtsuLevel(const double *histogram)
{
    double total = 0.0, weighted = 0.0;
    for (int v = 0; v < 256; ++v) {
        total += histogram[v];
        weighted += v * histogram[v];
    }
    if (total <= 0.0) return 128;
    double below = 0.0, belowWeighted = 0.0, best = -1.0;
    int level = 128;
    for (int v = 0; v < 255; ++v) {
        below += histogram[v];
        belowWeighted += v * histogram[v];
        double above = total - below;
        if (below <= 0.0 || above <= 0.0) continue;
        double meanBelow = belowWeighted / below, meanAbove = (weighted - belowWeighted) / above;
        double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            level = v;
        }
    }
    if (level < 64) level = 64;
    if (level > 216) level = 216;
    return level;
}

#if defined(KEL_INK_SSSE3)
// Sixteen grey pixels to sixteen bits, the pixels at or below level set,
// the first pixel in the top bit.
__attribute__((target("ssse3"))) inline l_uint32 InkBits16(const unsigned char *at, __m128i level)
{
    // the pixels in reverse, so that the mask's top bit is the first pixel
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i ink = _mm_cmpeq_epi8(_mm_min_epu8(v, level), v);  // v <= level
    return static_cast<l_uint32>(_mm_movemask_epi8(_mm_shuffle_epi8(ink, reverse)));
}

// The ink words of the first (width / 32) * 32 pixels of a grey row; gives
// how many pixels were done.
__attribute__((target("ssse3"))) int32_t InkWordsSsse3(const unsigned char *row, int32_t width,
                                                        unsigned char threshold, l_uint32 *line)
{
    const __m128i level = _mm_set1_epi8(static_cast<char>(threshold));
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) line[x >> 5] = InkBits16(row + x, level) << 16 | InkBits16(row + x + 16, level);
    return x;
}
#endif

Pix *Binarise(const KelRefinePage &page)
{
    const int32_t BandRows = 64;
    const std::size_t MinBandsPerThread = 8;
    const std::size_t bands = static_cast<std::size_t>((page.height + BandRows - 1) / BandRows);
    const unsigned threads = ThreadsFor(bands, MinBandsPerThread);
    auto eachBand = [&](auto work) {  // work(worker, first row, end row)
        ForEachUnitOfWorker(bands, threads, [&](unsigned worker, std::size_t band) {
            const int32_t first = static_cast<int32_t>(band) * BandRows;
            work(worker, first, first + BandRows < page.height ? first + BandRows : page.height);
            return true;
        });
    };
    double histogram[256] = {};
    if (page.histogram != nullptr) {
        for (int v = 0; v < 256; ++v) histogram[v] = page.histogram[v];
    } else {
        // four partial counts a thread, summed at the end, keep neighbouring
        // pixels of the same grey from waiting on each other
        std::vector<uint32_t> counts(static_cast<std::size_t>(threads) * 4 * 256, 0);
        eachBand([&](unsigned worker, int32_t first, int32_t end) {
            uint32_t *c = counts.data() + static_cast<std::size_t>(worker) * 4 * 256;
            for (int32_t y = first; y < end; ++y) {
                const unsigned char *row = page.pixels + static_cast<std::size_t>(y) * page.stride;
                int32_t x = 0;
                for (; x + 4 <= page.width; x += 4) {
                    ++c[row[x]];
                    ++c[256 + row[x + 1]];
                    ++c[512 + row[x + 2]];
                    ++c[768 + row[x + 3]];
                }
                for (; x < page.width; ++x) ++c[row[x]];
            }
        });
        for (std::size_t k = 0; k < counts.size(); ++k) histogram[k % 256] += counts[k];
    }
    const int level = OtsuLevel(histogram);
    Pix *ink = pixCreate(page.width, page.height, 1);
    if (ink == nullptr) return nullptr;
    l_uint32 *data = pixGetData(ink);
    const int words = pixGetWpl(ink);
    const unsigned char threshold = static_cast<unsigned char>(level);
#if defined(KEL_INK_SSSE3)
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3");
#endif
    eachBand([&](unsigned, int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            const unsigned char *row = page.pixels + static_cast<std::size_t>(y) * page.stride;
            l_uint32 *line = data + static_cast<std::size_t>(y) * words;
            int32_t x = 0;
#if defined(KEL_INK_SSSE3)
            if (haveSsse3) x = InkWordsSsse3(row, page.width, threshold, line);
#endif
            for (; x + 32 <= page.width; x += 32) {  // one word of 32 pixels, the first in the top bit
                l_uint32 word = 0;
                for (int b = 0; b < 32; ++b) word |= static_cast<l_uint32>(row[x + b] <= threshold) << (31 - b);
                line[x >> 5] = word;
            }
            for (; x < page.width; ++x)
                if (row[x] <= threshold) line[x >> 5] |= 0x80000000u >> (x & 31);
        }
    });
    pixSetResolution(ink, page.dpi, page.dpi);
    return ink;
}

}  // namespace

namespace refine {

void Log(int level, const std::string &text)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (logSink != nullptr) logSink(level, text.c_str());
}

Pix *StraightenedInk(KelRefineSession &session, double skew, int targetDpi, bool sharp, int *dpi)
{
    if (session.straight != nullptr && session.straightSkew == skew && session.straightTarget == targetDpi &&
        session.straightSharp == sharp) {
        *dpi = session.straightDpi;
        return pixClone(session.straight);
    }
    const double degreesToRadians = 3.14159265358979323846 / 180.0;
    auto turn = [&](Pix *from) {
        return skew == 0.0 ? pixClone(from) : refine::TurnInk(from, static_cast<l_float32>(skew * degreesToRadians));
    };
    // sharp: turned at full resolution first (a page turned by sampling after
    // the reduction loses the strokes of dense scripts, and Tesseract then
    // fails on Chinese); otherwise reduced first, a quarter of the work
    Pix *page = sharp ? turn(session.ink) : pixClone(session.ink);
    *dpi = session.dpi;
    while (page != nullptr && *dpi >= targetDpi * 3 / 2 && pixGetWidth(page) >= 400) {
        Pix *reduced = pixReduceRankBinary2(page, 2, nullptr);
        pixDestroy(&page);
        page = reduced;
        *dpi /= 2;
    }
    if (!sharp && page != nullptr) {
        Pix *turned = turn(page);
        pixDestroy(&page);
        page = turned;
    }
    // the white around the page (large on a steep one) only costs time
    Pix *clipped = nullptr;
    if (page != nullptr && pixClipToForeground(page, &clipped, nullptr) == 0 && clipped != nullptr) {
        pixDestroy(&page);
        page = clipped;
    }
    if (page != nullptr) {
        pixDestroy(&session.straight);
        session.straight = pixClone(page);
        session.straightSkew = skew;
        session.straightTarget = targetDpi;
        session.straightSharp = sharp;
        session.straightDpi = *dpi;
    }
    return page;
}

}  // namespace refine

KEL_REFINE_EXPORT int32_t kel_refine_version(void)
{
    return KelRefineVersion;
}

KEL_REFINE_EXPORT void kel_refine_set_log(KelRefineLogSink sink)
{
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        logSink = sink;
    }
    setMsgSeverity(L_SEVERITY_WARNING);
    leptSetStderrHandler(LeptonicaMessage);
}

KEL_REFINE_EXPORT KelRefineSession *kel_refine_open(const KelRefinePage *page)
{
    if (page == nullptr || page->pixels == nullptr || page->width < 8 || page->height < 8 ||
        page->stride < page->width)
        return nullptr;
    auto *session = new (std::nothrow) KelRefineSession;
    if (session == nullptr) return nullptr;
    session->ink = Binarise(*page);
    session->dpi = page->dpi > 0 ? page->dpi : 300;
    if (session->ink == nullptr) {
        delete session;
        return nullptr;
    }
    return session;
}

KEL_REFINE_EXPORT void kel_refine_close(KelRefineSession *session)
{
    if (session == nullptr) return;
    pixDestroy(&session->ink);
    pixDestroy(&session->straight);
    delete session;
}

KEL_REFINE_EXPORT KelRefineSession *kel_refine_turned(const KelRefineSession *session, int32_t quarterTurns)
{
    if (session == nullptr || session->ink == nullptr || quarterTurns < 0 || quarterTurns > 3) return nullptr;
    auto *turned = new (std::nothrow) KelRefineSession;
    if (turned == nullptr) return nullptr;
    turned->ink = refine::TurnInkQuarters(session->ink, quarterTurns);  // pixRotateOrth's bits
    turned->dpi = session->dpi;
    if (turned->ink == nullptr) {
        delete turned;
        return nullptr;
    }
    return turned;
}

KEL_REFINE_EXPORT int32_t kel_refine_skew(KelRefineSession *session, double centre, double halfRange,
                                          KelSkewReading *reading)
{
    if (session == nullptr || reading == nullptr) return 1;
    return refine::MeasureSkew(*session, centre, halfRange, reading);
}

KEL_REFINE_EXPORT int32_t kel_refine_orient(KelRefineSession *session, double skew, KelOrientReading *reading)
{
    if (session == nullptr || reading == nullptr) return 1;
    return refine::DetectTextOrientation(*session, skew, reading);
}

KEL_REFINE_EXPORT int32_t kel_refine_osd(KelRefineSession *session, double skew, KelOsdReading *reading)
{
    if (session == nullptr || reading == nullptr) return 1;
    return refine::DetectScriptOrientation(*session, skew, reading);
}

KEL_REFINE_EXPORT int32_t kel_refine_osd_helper(int32_t controlFd)
{
    return refine::ServeOsdHelper(controlFd);
}
