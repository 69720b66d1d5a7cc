// lept-measure.cpp - the Leptonica peer of the accuracy and whole-process
// benchmarks: the skew and the quarter turn of each page, found by Leptonica
// alone, printed in autorotate's JSON conventions.
//   lept-measure FILE...   one line a page: FILE <tab> turn <tab> skew <tab>
//                          skew confidence <tab> up confidence <tab> left confidence
// Method, per page:
//   1. pixRead, then pixConvertTo1 (threshold 130, Leptonica's deskew default);
//   2. pixFindSkewOrthogonalRange over +-47 degrees about 0 and about 90
//      (sweep at 4x reduction in 1-degree steps, binary search at 2x reduction
//      down to 0.01 degree, no preference between portrait and landscape):
//      the clockwise deskew angle A, in (-137, 47];
//   3. the page is turned by the quarter part of A (pixRotateOrth) and by the
//      rest r (pixRotate, sampling, white brought in), reduced 2x when wider
//      than 3500 pixels, and Leptonica's text-orientation test runs on it:
//      pixOrientDetect, then makeOrientDecision with its default thresholds;
//   4. turn = the quarter part of A plus the decided turn (unknown: none),
//      skew = r. Leptonica's angles are clockwise corrections, which is what
//      autorotate's skew and turn are: a positive skew means lines that climb
//      to the right, a turn of -90 a page lying turned clockwise.
// Leptonica's own messages go to stderr. Exit status 1 if a page could not be read.
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

int NormaliseTurn(int degrees)
{
    int t = ((degrees % 360) + 360) % 360;  // 0, 90, 180, 270
    return t == 270 ? -90 : t;
}

// The clockwise turn makeOrientDecision's answer asks for.
int TurnOf(l_int32 orient)
{
    switch (orient) {
    case L_TEXT_ORIENT_LEFT: return 90;    // text tops face left: turn clockwise
    case L_TEXT_ORIENT_DOWN: return 180;
    case L_TEXT_ORIENT_RIGHT: return -90;  // text tops face right: turn counter-clockwise
    default: return 0;                     // up, or not decided
    }
}

bool MeasurePage(const char *path)
{
    PIX *page = pixRead(path);
    if (page == nullptr) {
        std::fprintf(stderr, "lept-measure: cannot read %s\n", path);
        return false;
    }
    PIX *binary = pixConvertTo1(page, 130);
    pixDestroy(&page);
    if (binary == nullptr) {
        std::fprintf(stderr, "lept-measure: cannot binarise %s\n", path);
        return false;
    }
    l_float32 angle = 0, skewConf = 0;
    pixFindSkewOrthogonalRange(binary, &angle, &skewConf, 4, 2, 47.0f, 1.0f, 0.01f, 0.0f);

    int quarter = 0;
    double rest = angle;
    if (angle < -45.0) {  // found about 90: the lines run down the page
        quarter = -90;
        rest = angle + 90.0;
    }
    PIX *turned = quarter == 0 ? pixClone(binary) : pixRotateOrth(binary, 3);  // 3: 270 clockwise
    pixDestroy(&binary);
    PIX *level = std::fabs(rest) < 0.005 ? pixClone(turned)
                                         : pixRotate(turned, static_cast<l_float32>(rest * DegToRad),
                                                     L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
    pixDestroy(&turned);
    if (level != nullptr && pixGetWidth(level) > 3500) {
        PIX *reduced = pixReduceRankBinary2(level, 2, nullptr);
        pixDestroy(&level);
        level = reduced;
    }
    l_float32 upConf = 0, leftConf = 0;
    l_int32 orient = L_TEXT_ORIENT_UNKNOWN;
    if (level != nullptr && pixOrientDetect(level, &upConf, &leftConf, 0, 0) == 0)
        makeOrientDecision(upConf, leftConf, 0.0f, 0.0f, &orient, 0);
    pixDestroy(&level);

    std::printf("%s\t%d\t%.4f\t%.3f\t%.3f\t%.3f\n", path, NormaliseTurn(quarter + TurnOf(orient)), rest, skewConf,
                upConf, leftConf);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lept-measure FILE...\n");
        return 2;
    }
    setMsgSeverity(L_SEVERITY_ERROR);
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = MeasurePage(argv[i]) && ok;
    return ok ? 0 : 1;
}
