// Cascade.h - the correction stage's decisions: which answer stands for a
// page's skew and for its orientation, given the plug-in's answers and the
// readings of the later stages. Pure functions: no image, no library.
//   bool NeedsSweep(const SkewEvidence &e)
//   SkewDecision DecideSkew(const SkewEvidence &e)
//   bool NeedsTesseract(const OrientEvidence &e)
//   OrientDecision DecideOrientation(const OrientEvidence &e)
// Units: degrees, the plug-in's senses (a skew is the clockwise turn that
//   levels the lines; a turn is clockwise). Orientation readings count
//   clockwise quarter turns of the plug-in's upright copy, -1 for none.
#pragma once

#include <string>

namespace correction {

enum class Stage { Plugin, Leptonica, LeptonicaSweep, Tesseract };
enum class Confidence { High, Low, None };

const char *StageName(Stage stage);            // "plugin", "leptonica", "leptonica-sweep", "tesseract"
const char *ConfidenceName(Confidence level);  // "high", "low", "none"

// Leptonica's score ratios below these are refusals: the residual search
// (a few degrees around the plug-in's angle) and the sweep over +-45 degrees.
constexpr double MinResidualConfidence = 1.5;
constexpr double MinSweepConfidence = 2.5;
// Tesseract's orientation confidence from which its answer decides.
constexpr double MinOsdConfidence = 2.0;

struct SkewReading {
    bool made = false;        // the search ran and gave an angle
    double angle = 0.0;
    double confidence = 0.0;  // Leptonica's score ratio; 0 = refused
};

struct SkewEvidence {
    bool pluginMeasured = false;  // Deskew ran
    double plugin = 0.0;          // its answer, quarter turns taken out
    SkewReading residual;         // search around the plug-in's answer
    SkewReading sweep;            // search over +-45 degrees
};

struct SkewDecision {
    double angle = 0.0;
    Stage stage = Stage::Plugin;
    Confidence confidence = Confidence::None;
};

// The plug-in's "no decision": its projection search answers exactly 0.0
// when its best score falls on -45 degrees (a full page skewed steeply).
bool PluginUndecided(const SkewEvidence &e);
// True when the residual search cannot settle the skew: the plug-in had no
// decision or did not measure, or the residual search refused.
bool NeedsSweep(const SkewEvidence &e);
SkewDecision DecideSkew(const SkewEvidence &e);

struct OrientReading {
    bool made = false;
    int quarterTurns = -1;    // clockwise quarter turns that make the copy upright; -1 = no decision
    double confidence = 0.0;  // Tesseract's orientation confidence
    double up = 0.0, left = 0.0;  // Leptonica's two readings (as it stands, turned a quarter)
};

// Leptonica's reading on the up/down axis above this size, with the same
// sign as the up reading, marks text that is not Roman (see LeptonicaSure).
constexpr double MaxCrossReading = 1.5;

// Leptonica's test counts ascenders against descenders, which is built for
// Roman text. There its reading turned a quarter has the opposite sign of
// its up reading (or is near 0); where both share a sign clearly, the page
// is of another script (Cyrillic reads inverted), and the test is not sure.
bool LeptonicaSure(const OrientReading &reading);

struct OrientEvidence {
    double pluginTurn = 0.0;  // AutoRotate's answer: 0, 180, -90 or 90
    OrientReading leptonica;  // quarterTurns >= 0 only when makeOrientDecision was sure
    OrientReading tesseract;  // quarterTurns >= 0 whenever it answered; confidence decides
};

struct OrientDecision {
    int quarterTurns = 0;  // to add to the plug-in's turn, clockwise
    Stage stage = Stage::Plugin;
    Confidence confidence = Confidence::None;
};

// Leptonica's up reading from which a sure half-turn answer overrides the
// plug-in without asking Tesseract: makeOrientDecision's own minimum, so
// every sure half turn of Leptonica's decides (on the typeset pages and the
// real scans Tesseract agreed with each of them).
constexpr double MinOverrideReading = 8.0;
// Where makeOrientDecision gives no answer only because its reading turned
// a quarter is not small enough against the up reading (a ratio of 2.5),
// the up reading still decides up or down when it is at least this large,
// at least MinUpRatio times the cross reading, and of the Roman pattern
// (LeptonicaSure's sign test): the plug-in's quarter turn, which follows
// the text lines, stands for the axis.
constexpr double MinUpReading = 8.0;
constexpr double MinUpRatio = 1.5;

// Leptonica's up or down answer from an up reading that makeOrientDecision
// left undecided (see MinUpReading): 0 or 2, or -1 when it is too weak.
int LeptonicaUpDown(const OrientReading &reading);

// False when Leptonica is sure (LeptonicaSure) of upright or of a half turn
// (its up reading MinOverrideReading or more), or LeptonicaUpDown answers.
// A quarter-turn disagreement always goes to Tesseract.
bool NeedsTesseract(const OrientEvidence &e);
OrientDecision DecideOrientation(const OrientEvidence &e);

// The turn after adding quarterTurns clockwise: one of 0, 90, 180, -90.
double AddQuarterTurns(double turn, int quarterTurns);
// The multiple of 90 degrees nearest to angle, as clockwise quarter turns 0..3.
int NearestQuarterTurns(double angle);

}  // namespace correction
