// LeptonicaReadings.cpp - Leptonica's skew search and text-orientation test
// on a session's page.
// Method (skew): Leptonica's search (SkewSearch.h, its shears on the page's
//   threads) shears the 1-bit page vertically by trial angles
//   and scores each by the sum of squared differences of neighbouring row
//   sums, which peaks where the text lines lie along the rows; a sweep over
//   the range (on the page reduced to about 75 dpi, 50 for a wide sweep) is
//   followed by a binary search to 0.01 degree on the page at its own
//   resolution (225-450 dpi: GreyPage reduces finer pages; about 150 dpi
//   after a wide sweep). Wide or steep searches shear
//   about the centre, so less of the page falls off the canvas. Leptonica
//   reports the turn that levels the page with clockwise positive: the
//   plug-in's sense, so angles pass unchanged.
// Method (orientation): the page is straightened by the skew, brought to
//   150-300 dpi, and Leptonica's test counts ascenders and descenders found
//   by a hit-or-miss transform, as it stands and turned a quarter turn
//   (OrientSignals.h: the same counts from whole words);
//   makeOrientDecision turns the two confidences into one of four
//   orientations or none (defaults: |confidence| > 8 and a ratio of 2.5).
#include <leptonica/allheaders.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/correction/refine/OrientSignals.h"
#include "tools/correction/refine/RefineSession.h"
#include "tools/correction/refine/SkewSearch.h"

namespace refine {
namespace {

int Reduction(int dpi, int wanted)
{
    int factor = 1;
    while (factor < 8 && dpi / (factor * 2) >= wanted * 3 / 4) factor *= 2;
    return factor;
}

std::string Describe(const char *what, double value)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %.4f", what, value);
    return text;
}

double Elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int32_t MeasureSkew(KelRefineSession &session, double centre, double halfRange, KelSkewReading *reading)
{
    reading->angle = centre;
    reading->confidence = 0.0;
    reading->score = 0.0;
    if (halfRange <= 0.0) return 1;
    const bool wide = halfRange > 5.0;
    const bool steep = wide || std::fabs(centre) > 10.0;
    // A wide sweep's binary search runs at about 150 dpi: at full resolution
    // Leptonica's floor for the smallest score (which grows with the cube of
    // the page's size) refuses steep pages on their large canvas.
    int searchReduction = Reduction(session.dpi, wide ? 150 : 300);
    int sweepReduction = Reduction(session.dpi, wide ? 50 : 75);
    if (sweepReduction < searchReduction) sweepReduction = searchReduction;
    const double delta = wide ? 1.0 : (halfRange > 1.0 ? 0.25 : 0.1);
    auto start = std::chrono::steady_clock::now();
    SweepParameters parameters;
    parameters.sweepReduction = sweepReduction;
    parameters.searchReduction = searchReduction;
    parameters.centre = static_cast<l_float32>(centre);
    parameters.halfRange = static_cast<l_float32>(halfRange);
    parameters.sweepStep = static_cast<l_float32>(delta);
    parameters.leastStep = 0.01f;
    parameters.aboutCentre = steep;
    SkewFound found;
    if (SweepAndSearch(session.ink, parameters, &found) != 0) return 1;
    reading->angle = found.angle;
    reading->confidence = found.confidence;
    reading->score = found.score;
    Log(LogDebug, Describe("skew search around", centre) + Describe(" +-", halfRange) +
                      Describe(": angle", found.angle) + Describe(" confidence", found.confidence) +
                      Describe(" ms", Elapsed(start)));
    return 0;
}

int32_t DetectTextOrientation(KelRefineSession &session, double skew, KelOrientReading *reading)
{
    reading->quarterTurns = -1;
    reading->upConfidence = 0.0;
    reading->leftConfidence = 0.0;
    auto start = std::chrono::steady_clock::now();
    int dpi = 0;
    Pix *page = StraightenedInk(session, skew, 200, false, &dpi);
    if (page == nullptr) return 1;
    l_float32 up = 0.0f, left = 0.0f;
    const bool measured = OrientConfidences(page, &up, &left);  // pixOrientDetect's numbers
    pixDestroy(&page);
    if (!measured) return 1;
    l_int32 orientation = L_TEXT_ORIENT_UNKNOWN;
    makeOrientDecision(up, left, 0.0f, 0.0f, &orientation, 0);
    reading->upConfidence = up;
    reading->leftConfidence = left;
    switch (orientation) {
    case L_TEXT_ORIENT_UP: reading->quarterTurns = 0; break;
    case L_TEXT_ORIENT_LEFT: reading->quarterTurns = 1; break;
    case L_TEXT_ORIENT_DOWN: reading->quarterTurns = 2; break;
    case L_TEXT_ORIENT_RIGHT: reading->quarterTurns = 3; break;
    default: reading->quarterTurns = -1; break;
    }
    Log(LogDebug, Describe("text orientation: up", up) + Describe(" left", left) +
                      Describe(" quarter turns", reading->quarterTurns) + Describe(" dpi", dpi) +
                      Describe(" ms", Elapsed(start)));
    return 0;
}

}  // namespace refine
