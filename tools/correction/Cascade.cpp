// Cascade.cpp - which stage decides a page's skew and orientation.
// Method (skew): Leptonica's search around the plug-in's angle refines it
//   when the search is confident; where the plug-in had no decision, or the
//   search refused, the sweep over +-45 degrees decides when it is
//   confident; otherwise the plug-in's answer stands, marked low (it
//   measured) or none (it had no decision either).
// Method (orientation): the plug-in's turn stands, confirmed, when
//   Leptonica's text-orientation test is sure of the same (LeptonicaSure:
//   a reading that looks like Roman text); a sure Leptonica reading of a
//   half turn overrides it (on typeset pages and real scans it was right
//   every time the two disagreed so, and Tesseract costs a second). Where
//   makeOrientDecision refused only for a cross reading too large against
//   a strong up reading, the up reading decides up or down
//   (LeptonicaUpDown), the plug-in's quarter turn the axis. Otherwise
//   Tesseract decides when it is confident; failing that, Leptonica's sure
//   answer decides if Tesseract leans the same way. When nobody is
//   confident the page is not turned on weak evidence: the plug-in's quarter
//   turn (which follows the direction of the text lines, a strong sign)
//   stays, its half turn (from ragged line ends, a weak one) is undone.
#include "tools/correction/Cascade.h"

#include <cmath>

namespace correction {

const char *StageName(Stage stage)
{
    switch (stage) {
    case Stage::Plugin: return "plugin";
    case Stage::Leptonica: return "leptonica";
    case Stage::LeptonicaSweep: return "leptonica-sweep";
    case Stage::Tesseract: return "tesseract";
    }
    return "plugin";
}

const char *ConfidenceName(Confidence level)
{
    switch (level) {
    case Confidence::High: return "high";
    case Confidence::Low: return "low";
    case Confidence::None: return "none";
    }
    return "none";
}

bool PluginUndecided(const SkewEvidence &e)
{
    return !e.pluginMeasured || e.plugin == 0.0;
}

namespace {

bool Confident(const SkewReading &reading, double minimum)
{
    return reading.made && std::isfinite(reading.angle) && reading.confidence >= minimum;
}

}  // namespace

bool NeedsSweep(const SkewEvidence &e)
{
    return PluginUndecided(e) || !Confident(e.residual, MinResidualConfidence);
}

SkewDecision DecideSkew(const SkewEvidence &e)
{
    SkewDecision decision;
    if (!PluginUndecided(e) && Confident(e.residual, MinResidualConfidence)) {
        decision.angle = e.residual.angle;
        decision.stage = Stage::Leptonica;
        decision.confidence = Confidence::High;
    } else if (Confident(e.sweep, MinSweepConfidence)) {
        decision.angle = e.sweep.angle;
        decision.stage = Stage::LeptonicaSweep;
        decision.confidence = Confidence::High;
    } else {
        decision.angle = e.pluginMeasured ? e.plugin : 0.0;
        decision.stage = Stage::Plugin;
        decision.confidence = PluginUndecided(e) ? Confidence::None : Confidence::Low;
    }
    return decision;
}

bool LeptonicaSure(const OrientReading &r)
{
    if (!r.made || r.quarterTurns < 0) return false;
    if (r.quarterTurns % 2 == 1) return true;
    bool sameSign = (r.up > 0.0) == (r.left > 0.0);
    return !(sameSign && std::fabs(r.left) >= MaxCrossReading);
}

namespace {

// Leptonica's answer (0 or 2) that needs no second opinion, or -1.
int LeptonicaDecides(const OrientReading &r)
{
    if (LeptonicaSure(r))
        return r.quarterTurns == 0 || (r.quarterTurns == 2 && std::fabs(r.up) >= MinOverrideReading)
                   ? r.quarterTurns
                   : -1;
    return LeptonicaUpDown(r);
}

}  // namespace

int LeptonicaUpDown(const OrientReading &r)
{
    if (!r.made || r.quarterTurns >= 0) return -1;
    if (!std::isfinite(r.up) || !std::isfinite(r.left)) return -1;
    const bool sameSign = (r.up > 0.0) == (r.left > 0.0);
    if (sameSign && std::fabs(r.left) >= MaxCrossReading) return -1;
    if (std::fabs(r.up) < MinUpReading || std::fabs(r.up) < MinUpRatio * std::fabs(r.left)) return -1;
    return r.up > 0.0 ? 0 : 2;
}

bool NeedsTesseract(const OrientEvidence &e)
{
    return LeptonicaDecides(e.leptonica) < 0;
}

OrientDecision DecideOrientation(const OrientEvidence &e)
{
    OrientDecision decision;
    const OrientReading &lept = e.leptonica, &tess = e.tesseract;
    const bool leptSure = LeptonicaSure(lept);
    const bool tessAnswered = tess.made && tess.quarterTurns >= 0;
    if (LeptonicaDecides(lept) >= 0) {
        decision.quarterTurns = LeptonicaDecides(lept);
        decision.stage = Stage::Leptonica;
        decision.confidence = Confidence::High;
    } else if (tessAnswered && tess.confidence >= MinOsdConfidence) {
        decision.quarterTurns = tess.quarterTurns;
        decision.stage = Stage::Tesseract;
        decision.confidence = Confidence::High;
    } else if (leptSure && tessAnswered && tess.quarterTurns == lept.quarterTurns) {
        decision.quarterTurns = lept.quarterTurns;
        decision.stage = Stage::Leptonica;
        decision.confidence = Confidence::Low;
    } else {
        // Nobody is confident: keep the quarter turn, undo a half turn.
        decision.quarterTurns = NearestQuarterTurns(e.pluginTurn) == 2 ? 2 : 0;
        decision.stage = Stage::Plugin;
        decision.confidence = Confidence::None;
    }
    return decision;
}

double AddQuarterTurns(double turn, int quarterTurns)
{
    int total = ((NearestQuarterTurns(turn) + quarterTurns) % 4 + 4) % 4;
    static const double turns[4] = {0.0, 90.0, 180.0, -90.0};
    return turns[total];
}

int NearestQuarterTurns(double angle)
{
    if (!std::isfinite(angle)) return 0;
    long quarters = std::lround(angle / 90.0);
    return static_cast<int>(((quarters % 4) + 4) % 4);
}

}  // namespace correction
