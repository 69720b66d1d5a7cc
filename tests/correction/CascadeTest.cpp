// CascadeTest.cpp - the correction stage's decision table: which stage
// decides the skew and the orientation, per case of agreement and
// confidence; the quarter-turn arithmetic; the refinement's wire field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/correction/Cascade.h"
#include "tools/correction/Refinement.h"

namespace correction {
namespace {

// A default-constructed SkewReading stands for a stage that made nothing. Setting made here keeps
// a refused reading, such as 3.2 at confidence 0.0, distinct from no reading at all, and the table
// has rows for both.
SkewReading Reading(double angle, double confidence)
{
    SkewReading r;
    r.made = true;
    r.angle = angle;
    r.confidence = confidence;
    return r;
}

// One row of the skew table. The fields up to sweep are the evidence, and needsSweep, stage,
// confidence and angle are the expected answers. The sweep is given even where the decision must
// refuse it.
struct SkewCase {
    const char *what;
    bool measured;
    double plugin;
    SkewReading residual, sweep;
    bool needsSweep;
    Stage stage;
    Confidence confidence;
    double angle;
};

TEST(CascadeSkew, DecisionTable)
{
    const SkewReading none;
    // Paired with confidence 9.0 in the table, well over what other rows accept, so the angle
    // itself has to be checked and a high confidence cannot carry it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A residual's angle is the whole skew and not an amount to add: plug-in 1.3 with residual
    // 1.25 gives 1.25, not 2.55. A plug-in angle of exactly 0 counts as no decision, so even a
    // residual of 0.01 at confidence 9.0 is passed over for the sweep.
    const SkewCase cases[] = {
        {"residual confident: refines the plug-in", true, 1.3, Reading(1.25, 5.0), none, false, Stage::Leptonica,
         Confidence::High, 1.25},
        {"residual at its threshold still counts", true, -2.0, Reading(-2.1, MinResidualConfidence), none, false,
         Stage::Leptonica, Confidence::High, -2.1},
        {"residual refused (edge of its range): the sweep decides", true, 1.3, Reading(3.2, 0.0),
         Reading(9.5, 6.0), true, Stage::LeptonicaSweep, Confidence::High, 9.5},
        {"residual weak, sweep weak: the plug-in stands, low", true, 1.3, Reading(1.1, 1.4), Reading(4.0, 2.4), true,
         Stage::Plugin, Confidence::Low, 1.3},
        {"residual not a number: refused", true, 0.7, Reading(nan, 9.0), Reading(0.75, 5.0), true,
         Stage::LeptonicaSweep, Confidence::High, 0.75},
        {"plug-in's no decision (exactly 0): the sweep, not the residual", true, 0.0, Reading(0.01, 9.0),
         Reading(31.7, 8.0), true, Stage::LeptonicaSweep, Confidence::High, 31.7},
        {"no decision and the sweep refuses: 0, nobody sure", true, 0.0, none, Reading(12.0, 1.0), true, Stage::Plugin,
         Confidence::None, 0.0},
        {"no decision and the sweep made nothing", true, 0.0, none, none, true, Stage::Plugin, Confidence::None, 0.0},
        {"Deskew did not run (orient only): the sweep", false, 0.0, none, Reading(-22.5, 3.0), true,
         Stage::LeptonicaSweep, Confidence::High, -22.5},
    };
    for (const SkewCase &c : cases) {
        SkewEvidence e;
        e.pluginMeasured = c.measured;
        e.plugin = c.plugin;
        e.residual = c.residual;
        // the caller reads the sweep only when NeedsSweep says so
        EXPECT_EQ(c.needsSweep, NeedsSweep(e)) << c.what;
        // NeedsSweep has to answer from the plug-in and the residual alone, since the sweep is not
        // filled in yet. When it says no, DecideSkew sees a default sweep, just as in a run that
        // never made one.
        if (NeedsSweep(e)) e.sweep = c.sweep;
        SkewDecision d = DecideSkew(e);
        // The std::string on one side makes this a comparison of text even where the names are C
        // strings, and a failure then prints the stage names.
        EXPECT_EQ(StageName(c.stage), std::string(StageName(d.stage))) << c.what;
        EXPECT_EQ(ConfidenceName(c.confidence), std::string(ConfidenceName(d.confidence))) << c.what;
        // Exact equality works because the decided angle is one of the input angles passed on
        // without arithmetic. Averaging two stages would break it.
        EXPECT_EQ(c.angle, d.angle) << c.what;
    }
}

// The two readings are signed: up is positive for an upright page and negative for an upside-down
// one, while left is the cross reading. A quarterTurns of -1 means the page was read but no
// decision came of it, which differs from a reading that was never made.
OrientReading Leptonica(int quarterTurns, double up, double left)
{
    OrientReading r;
    r.made = true;
    r.quarterTurns = quarterTurns;
    r.up = up;
    r.left = left;
    return r;
}

// Carries a single confidence in place of the up and left pair, so the decision weighs it against
// MinOsdConfidence and not against the thresholds for up readings.
OrientReading Tesseract(int quarterTurns, double confidence)
{
    OrientReading r;
    r.made = true;
    r.quarterTurns = quarterTurns;
    r.confidence = confidence;
    return r;
}

// One row of the orientation table. pluginTurn is in degrees, whereas quarterTurns counts the
// turns still to be added to the page the plug-in has already turned. An expected 0 therefore
// means that the plug-in's turn stands, not that the page was never turned.
struct OrientCase {
    const char *what;
    double pluginTurn;
    OrientReading leptonica, tesseract;
    bool needsTesseract;
    int quarterTurns;
    Stage stage;
    Confidence confidence;
};

TEST(CascadeOrientation, DecisionTable)
{
    const OrientReading none;
    // Where Leptonica gives -1, a strong up reading can still decide if the cross reading has the
    // opposite sign and is small enough beside it: 7.99 / 12.05 is about 0.66 and passes, 7.0 /
    // 10.0 is 0.70 and goes to Tesseract. When nobody is confident, a half turn by the plug-in is
    // undone (180 plus 2 quarters is 0), but its quarter turn is kept.
    const OrientCase cases[] = {
        {"Leptonica sure and agrees: no Tesseract", 0, Leptonica(0, 31.6, -8.4), none, false, 0, Stage::Leptonica,
         Confidence::High},
        {"agrees after the plug-in's half turn", 180, Leptonica(0, 38.2, -3.1), none, false, 0, Stage::Leptonica,
         Confidence::High},
        {"agrees with a cross reading near 0", -90, Leptonica(0, 11.6, 0.6), none, false, 0, Stage::Leptonica,
         Confidence::High},
        {"agrees, but its readings share a sign (not Roman text): Tesseract", 0, Leptonica(0, 22.6, 4.1),
         Tesseract(2, 33.0), true, 2, Stage::Tesseract, Confidence::High},
        {"disagrees strongly by a half turn: Leptonica overrides, no Tesseract", 0, Leptonica(2, -33.0, 9.7), none,
         false, 2, Stage::Leptonica, Confidence::High},
        {"at the override threshold", 180, Leptonica(2, -MinOverrideReading, 2.0), none, false, 2, Stage::Leptonica,
         Confidence::High},
        {"disagrees below the override: Tesseract confident decides", 0, Leptonica(2, -7.9, 0.7), Tesseract(0, 13.0),
         true, 0, Stage::Tesseract, Confidence::High},
        {"disagrees, Tesseract confident for the plug-in", 0, Leptonica(2, -21.1, -4.3), Tesseract(0, 32.3), true, 0,
         Stage::Tesseract, Confidence::High},
        {"disagrees, Tesseract weak but leaning the same way: Leptonica, low", 0, Leptonica(2, -7.9, 0.6),
         Tesseract(2, 1.2), true, 2, Stage::Leptonica, Confidence::Low},
        {"no decision only for the ratio: a strong up reading decides, no Tesseract", 0, Leptonica(-1, 12.05, -7.99),
         none, false, 0, Stage::Leptonica, Confidence::High},
        {"the same reading down: a half turn", 180, Leptonica(-1, -14.8, 8.2), none, false, 2, Stage::Leptonica,
         Confidence::High},
        {"up reading at its threshold counts", 0, Leptonica(-1, MinUpReading, -1.0), none, false, 0, Stage::Leptonica,
         Confidence::High},
        {"up reading just below its threshold: Tesseract", 0, Leptonica(-1, 7.9, -1.0), Tesseract(2, 8.1), true, 2,
         Stage::Tesseract, Confidence::High},
        {"cross reading too large against the up reading: Tesseract", 0, Leptonica(-1, 10.0, -7.0), Tesseract(1, 9.0),
         true, 1, Stage::Tesseract, Confidence::High},
        {"strong up reading sharing the cross reading's sign (Cyrillic): Tesseract", 0, Leptonica(-1, -21.7, -11.0),
         Tesseract(0, 30.8), true, 0, Stage::Tesseract, Confidence::High},
        {"Leptonica no decision, Tesseract confident", 90, Leptonica(-1, 2.5, -2.7), Tesseract(0, 4.3), true, 0,
         Stage::Tesseract, Confidence::High},
        {"Tesseract at its threshold counts", 0, Leptonica(-1, 1.0, 1.0), Tesseract(3, MinOsdConfidence), true, 3,
         Stage::Tesseract, Confidence::High},
        {"nobody confident after a half turn: the half turn is undone", 180, Leptonica(-1, 1.3, 0.7),
         Tesseract(0, 1.0), true, 2, Stage::Plugin, Confidence::None},
        {"nobody confident after a quarter turn: the quarter turn stays", -90, Leptonica(-1, 0.8, 0.3),
         Tesseract(2, 0.9), true, 0, Stage::Plugin, Confidence::None},
        {"disagrees weakly, Tesseract weak the other way: nobody", 0, Leptonica(2, -7.0, 0.5), Tesseract(1, 1.0), true, 0,
         Stage::Plugin, Confidence::None},
        {"Leptonica sure of a quarter turn: Tesseract still asked", 0, Leptonica(1, 3.0, 25.0), Tesseract(1, 12.0),
         true, 1, Stage::Tesseract, Confidence::High},
        {"neither could read the page", 0, none, none, true, 0, Stage::Plugin, Confidence::None},
    };
    for (const OrientCase &c : cases) {
        OrientEvidence e;
        e.pluginTurn = c.pluginTurn;
        e.leptonica = c.leptonica;
        EXPECT_EQ(c.needsTesseract, NeedsTesseract(e)) << c.what;
        // As with the sweep, the question is put before the Tesseract reading exists, and the
        // reading is handed over only when asked for. A row with needsTesseract false thus shows
        // that Leptonica's evidence is enough by itself.
        if (NeedsTesseract(e)) e.tesseract = c.tesseract;
        OrientDecision d = DecideOrientation(e);
        EXPECT_EQ(c.quarterTurns, d.quarterTurns) << c.what;
        EXPECT_EQ(StageName(c.stage), std::string(StageName(d.stage))) << c.what;
        EXPECT_EQ(ConfidenceName(c.confidence), std::string(ConfidenceName(d.confidence))) << c.what;
    }
}

TEST(CascadeOrientation, QuarterTurnsAddUpInThePluginsSense)
{
    // Sums are brought into the range above -180 up to 180: 0 plus 3 quarters is 270, given as
    // -90, and 180 plus 2 is 360, given as 0. The starting turn is also rounded to a whole
    // quarter, so -89.6 with nothing added becomes -90.
    const struct { double turn; int add; double sum; } cases[] = {
        {0, 0, 0}, {0, 1, 90}, {0, 2, 180}, {0, 3, -90}, {180, 2, 0}, {-90, 1, 0}, {90, 1, 180},
        {-90, 2, 90}, {90, 3, 0}, {180, -1, 90}, {-89.6, 0, -90}, {270, 0, -90},
    };
    for (const auto &c : cases) EXPECT_EQ(c.sum, AddQuarterTurns(c.turn, c.add)) << c.turn << " + " << c.add;
    // The count runs from 0 to 3: -90.9 rounds to -1 quarter, which wraps to 3. The pair 44.9 and
    // 45.1 fixes the rounding point between 0 and 1.
    EXPECT_EQ(3, NearestQuarterTurns(-90.9));
    EXPECT_EQ(0, NearestQuarterTurns(44.9));
    EXPECT_EQ(1, NearestQuarterTurns(45.1));
    // Converting a non-finite double to an integer is undefined in C++, so this input has to be
    // caught before the rounding and counts as no turn.
    EXPECT_EQ(0, NearestQuarterTurns(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace correction

namespace tool {
namespace {

TEST(RefinementField, TravelsExactlyAndRejectsDamage)
{
    Refinement r;
    r.present = true;
    r.pluginHasTurn = true;
    r.pluginTurn = -90;
    r.pluginHasSkew = true;
    // This is the float nearest 0.1 written as a double. An encoding with too few digits would
    // bring back plain 0.1 and fail the exact comparison below.
    r.pluginSkew = 0.10000000149011612;
    r.turnBy = "tesseract";
    r.skewBy = "leptonica-sweep";
    r.turnConfidence = "high";
    r.skewConfidence = "low";
    // The bar separates the parts of the field, so one inside the text would add a part. The
    // encoder puts a slash in its place, which makes the warning the one value here that does not
    // come back unchanged.
    r.warning = "a|b";
    Refinement back;
    ASSERT_TRUE(DecodeRefinement(EncodeRefinement(r), &back));
    EXPECT_TRUE(back.present);
    EXPECT_EQ(r.pluginTurn, back.pluginTurn);
    EXPECT_EQ(r.pluginSkew, back.pluginSkew);
    EXPECT_EQ("tesseract", back.turnBy);
    EXPECT_EQ("leptonica-sweep", back.skewBy);
    EXPECT_EQ("low", back.skewConfidence);
    EXPECT_EQ("a/b", back.warning);

    // back still holds pluginHasSkew = true from the first round, so decoding must overwrite the
    // flag and not merely set it when a skew is there.
    r.pluginHasSkew = false;  // orient only
    ASSERT_TRUE(DecodeRefinement(EncodeRefinement(r), &back));
    EXPECT_FALSE(back.pluginHasSkew);

    EXPECT_EQ("", EncodeRefinement(Refinement{}));
    // A field without a refinement is a valid answer and not damage: decoding succeeds, and
    // present, left true by the round before, is cleared.
    ASSERT_TRUE(DecodeRefinement("", &back));
    EXPECT_FALSE(back.present);
    // A whole field has seven parts: two numbers, two stages, two confidences and the warning. The
    // first sample has five, the second has seven but no number at the front, and the third has
    // eight.
    for (const char *damaged : {"1|2|a|b|c", "x|0|plugin|plugin|none|none|", "0|0|a|b|c|d|e|f"}) {
        EXPECT_FALSE(DecodeRefinement(damaged, &back)) << damaged;
        EXPECT_FALSE(back.present) << damaged;
    }
}

}  // namespace
}  // namespace tool
