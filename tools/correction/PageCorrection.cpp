// PageCorrection.cpp - the correction stage on one page.
// Method:
//   1. The plug-in's answers give the page's base position: AutoRotate's
//      turn, plus any quarter turn inside Deskew's answer (lines running
//      down), and the residual skew within +-45 degrees.
//   2. The source becomes a grey page at its own resolution (reduced only
//      above 450 dpi); the module binarises it once and turns the ink to
//      that position (exact moves of its bits).
//   3. Skew: Leptonica searches +-2 degrees around the plug-in's residual;
//      where the plug-in had no decision (or did not measure) or the search
//      refused, it sweeps +-47 degrees and searches finely around the
//      sweep's answer. DecideSkew picks the answer.
//   4. Orientation (when AutoRotate ran): Leptonica's test on the page
//      straightened by that skew; Tesseract only where NeedsTesseract says
//      so. A quarter-turn change measures the skew again on the turned page.
//   5. The output: the source turned by the final quarter turns and the
//      final skew in one resampling (exact moves when there is no skew).
//      A source without colour, whose skew will stand, is turned as its grey
//      page when the caller welcomes grey: the same values, a third of the
//      work and the memory.
// Invariants: the source is only read; on every failure the output is null
//   and every intermediate bitmap and session is released.
#include "tools/correction/PageCorrection.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/bitmap/BitmapBuffer.h"
#include "tools/correction/GreyPage.h"
#include "tools/correction/RefineLoader.h"

namespace correction {
namespace {

constexpr double ResidualHalfRange = 2.0;  // degrees around the plug-in's answer
constexpr double SweepHalfRange = 47.0;    // a little past 45, so a page at 45 is inside

double QuarterAngle(int quarterTurns)
{
    static const double angles[4] = {0.0, 90.0, 180.0, -90.0};
    return angles[((quarterTurns % 4) + 4) % 4];
}

SkewReading Search(const RefineModule &module, KelRefineSession *session, double centre, double halfRange)
{
    SkewReading reading;
    KelSkewReading raw{};
    if (module.skew(session, centre, halfRange, &raw) != 0) return reading;
    reading.made = true;
    reading.angle = raw.angle;
    reading.confidence = raw.confidence;
    return reading;
}

SkewDecision MeasureSkew(const RefineModule &module, KelRefineSession *session, const SkewEvidence &start)
{
    SkewEvidence evidence = start;
    if (!PluginUndecided(evidence))
        evidence.residual = Search(module, session, evidence.plugin, ResidualHalfRange);
    if (NeedsSweep(evidence)) {
        evidence.sweep = Search(module, session, 0.0, SweepHalfRange);
        // The sweep's steps are coarse: the fine search around its answer, on
        // the page at its own resolution, gives the residual search's
        // precision; where it refuses, the sweep's answer stands.
        if (evidence.sweep.made && evidence.sweep.confidence >= MinSweepConfidence) {
            SkewReading fine = Search(module, session, evidence.sweep.angle, ResidualHalfRange);
            if (fine.made && fine.confidence >= MinResidualConfidence) evidence.sweep.angle = fine.angle;
        }
    }
    return DecideSkew(evidence);
}

OrientDecision MeasureOrientation(const RefineModule &module, KelRefineSession *session, double skew,
                                  double pluginTurn, std::string *script)
{
    OrientEvidence evidence;
    evidence.pluginTurn = pluginTurn;
    KelOrientReading lept{};
    if (module.orient(session, skew, &lept) == 0) {
        evidence.leptonica.made = true;
        evidence.leptonica.quarterTurns = lept.quarterTurns;
        evidence.leptonica.up = lept.upConfidence;
        evidence.leptonica.left = lept.leftConfidence;
    }
    if (NeedsTesseract(evidence)) {
        KelOsdReading osd{};
        if (module.osd(session, skew, &osd) == 0) {
            evidence.tesseract.made = true;
            evidence.tesseract.quarterTurns = osd.quarterTurns;
            evidence.tesseract.confidence = osd.confidence;
            *script = osd.script;
        }
    }
    return DecideOrientation(evidence);
}

// The source turned by quarterTurns and then by skew, in one pass: a turn by
// the quarter turns plus the skew maps every output pixel straight back into
// the source (the two turns compose about the page's centre, on the same
// canvas), so the page is resampled once and never copied whole first.
BitmapBuffer *MakeOutput(const BitmapBuffer &source, int quarterTurns, bool deskew, double skew, bool *canceled)
{
    progress_callback record{nullptr, "", 0, 0, 0, 100, 1};
    const double angle = QuarterAngle(quarterTurns) + (deskew ? skew : 0.0);
    BitmapBuffer *out = bbTransformations::CreateRotated(&source, angle, &record);
    *canceled = record.proceed == 0;
    return out;
}

// The grey page turned as MakeOutput turns its source (with the skew), or
// null without memory or when cancelled (*canceled set).
std::shared_ptr<GreyOutput> MakeGreyOutput(const GreyPage &grey, int32_t dpi, int quarterTurns, double skew,
                                           bool *canceled)
{
    progress_callback record{nullptr, "", 0, 0, 0, 100, 1};
    std::shared_ptr<GreyOutput> out(new (std::nothrow) GreyOutput);
    if (out == nullptr) return nullptr;
    const double angle = QuarterAngle(quarterTurns) + skew;
    const bool made = bbTransformations::CreateRotatedGrey(grey.pixels.data(), grey.width, grey.height, angle,
                                                           &record, &out->page);
    *canceled = record.proceed == 0;
    if (!made) return nullptr;
    out->dpi = dpi;
    return out;
}

// The session's page turned by quarterTurns in place of it (the session is
// closed either way; null when the turn found no memory).
KelRefineSession *Turned(const RefineModule &module, KelRefineSession *session, int quarterTurns)
{
    KelRefineSession *turned = module.turned(session, quarterTurns);
    module.close(session);
    return turned;
}

}  // namespace

CorrectionResult RefinePage(const BitmapBuffer &source, const PluginAnswers &plugin, const OutputRequest &request,
                            std::string *warning)
{
    CorrectionResult result;
    result.hasTurn = plugin.hasTurn;
    result.hasSkew = plugin.hasSkew;
    int skewQuarters = plugin.hasSkew ? NearestQuarterTurns(plugin.skew) : 0;
    double residual = plugin.hasSkew ? plugin.skew - 90.0 * std::round(plugin.skew / 90.0) : 0.0;
    int baseQuarters = ((plugin.hasTurn ? NearestQuarterTurns(plugin.turn) : 0) + skewQuarters) % 4;

    SkewEvidence start;
    start.pluginMeasured = plugin.hasSkew;
    start.plugin = residual;
    SkewDecision skew = DecideSkew(start);  // the plug-in's, until a reading says otherwise
    GreyPage grey;  // kept for the output while a grey one may be made
    OrientDecision orientation;
    orientation.confidence = Confidence::None;

    std::string problem;
    const RefineModule *module = LoadRefineModule(&problem);
    if (module == nullptr) {
        if (warning != nullptr) *warning = problem;
    } else {
        // the page is thresholded once, upright as it came; every turn of it
        // after that moves the bits of its ink
        KelRefineSession *session = nullptr;
        grey = MakeGreyPage(source);
        KelRefinePage view = grey.View();
        session = module->open(&view);
        if (!(request.make && request.greyWelcome && grey.achromatic)) grey = GreyPage{};  // not wanted again
        if (session != nullptr && baseQuarters != 0) session = Turned(*module, session, baseQuarters);
        if (session != nullptr) {
            skew = MeasureSkew(*module, session, start);
            if (skew.stage == Stage::Plugin) {
                // Nothing found along the rows: perhaps the lines run down the
                // page (a steep page the plug-in took for the other direction).
                KelRefineSession *across = module->turned(session, 3);
                SkewDecision other = across != nullptr ? MeasureSkew(*module, across, SkewEvidence{}) : skew;
                if (other.stage != Stage::Plugin) {
                    module->close(session);
                    session = across;
                    baseQuarters = (baseQuarters + 3) % 4;
                    skewQuarters = (skewQuarters + 3) % 4;
                    skew = other;
                } else if (across != nullptr) {
                    module->close(across);
                }
            }
            if (plugin.hasTurn) {
                orientation = MeasureOrientation(*module, session, skew.angle, QuarterAngle(baseQuarters),
                                                 &result.script);
            }
            if (orientation.quarterTurns % 2 == 1 && plugin.hasSkew) {
                KelRefineSession *again = module->turned(session, orientation.quarterTurns);
                if (again != nullptr) {
                    SkewEvidence fresh;
                    skew = MeasureSkew(*module, again, fresh);
                    module->close(again);
                }
            }
            module->close(session);
        }
    }

    const int finalQuarters = (baseQuarters + orientation.quarterTurns) % 4;
    result.turn = plugin.hasTurn ? QuarterAngle(finalQuarters) : 0.0;
    result.skew = plugin.hasTurn ? skew.angle : QuarterAngle(skewQuarters) + skew.angle;
    result.turnBy = orientation.stage;
    result.turnConfidence = orientation.confidence;
    result.skewBy = skew.stage;
    result.skewConfidence = skew.confidence;
    if (!plugin.hasSkew) {
        result.skewBy = Stage::Plugin;
        result.skewConfidence = Confidence::None;
    }
    if (request.make) {
        // a page with no colour, turned by an angle that will stand, is made grey
        const double rest = result.skew - 90.0 * std::round(result.skew / 90.0);
        const bool restApplied = rest != 0.0 && std::fabs(rest) >= request.minSkewDegrees;
        if (plugin.hasSkew && restApplied && grey.achromatic) {  // achromatic: at the source's size
            result.greyOutput = MakeGreyOutput(grey, source.Resolution(), finalQuarters, skew.angle, &result.canceled);
            if (result.greyOutput == nullptr && result.canceled) {
                result.error = "canceled";
                return result;
            }
        }
        grey = GreyPage{};
        if (result.greyOutput != nullptr) {
            result.ok = true;
            return result;
        }
        result.output = MakeOutput(source, finalQuarters, plugin.hasSkew, skew.angle, &result.canceled);
        if (result.output == nullptr) {
            result.error = result.canceled ? "canceled" : "out of memory for the corrected page";
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace correction
