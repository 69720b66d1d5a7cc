// LineAnalysis.cpp - orientation decision and line-based skew.
//   double AnalyseTextLines(raster, width, height, direction, skewWanted, lrHint, orientationWanted)
//   double AnalyseLineList(lines, raster, width, height, direction, ...)
//   PairTallies FilterLinePairs(lines, direction, width, height)
//   int32_t DecideReversed(tallies)
//   float MeasureLineSkew(lines)
// Method: every extracted line is compared with the line before it. A pair
//   counts when the later line lies in the middle 80 % of the page, follows
//   the earlier one across the page by nearly the same amount at both ends,
//   and one of its ends lies near the matching end of the earlier line. If
//   the accepted pairs mostly start at the same place and end scattered, the
//   page reads the way the lines were extracted; if they end together and
//   start scattered, the page is turned by a half turn. The skew is the angle
//   of the accepted line whose angle lies closest, in the least-squares sense,
//   to all the others; with fewer than three pairs the projection search
//   measures it instead.
// Units: raster pixels; angles in degrees, positive counter-clockwise with
//   row 0 at the top (a line climbing to the right has a positive angle).
// Invariants: the line list lives for one call; nothing is kept between calls.
#include "analysis/LineAnalysis.h"

#include <cmath>
#include <cstdlib>

#include "analysis/ProjectionSkewSearch.h"
#include "analysis/TextDirection.h"
#include "analysis/ZeroBuffer.h"

namespace analysis {

namespace {

constexpr int32_t AlignedShift = 20;      // pixels along the lines: "the same place"
constexpr int32_t NeighbourDistance = 90;  // pixels: ends this close belong to neighbours
constexpr int32_t ParallelSlack = 10;      // pixels: both ends move across by about as much
constexpr int32_t MarkedPair = 255;
constexpr int32_t MinLinePairs = 3;        // fewer: measure the skew by projection instead
constexpr double HalfTurnDegrees = 180.0;

// Pi cut to nine digits, not pi itself: the host has always turned the
// chosen line's radians into degrees as a * 180 / 3.14159265, and the skew
// must be its exact number. The full constant moves the angle by about one
// part in 10^9, enough to change the single-precision result of about one
// line in a hundred.
constexpr double PiApprox = 3.14159265;

bool IsAcross(int32_t direction) { return (direction & 0xFF) == Across; }
bool IsDown(int32_t direction) { return (direction & 0xFF) == (Down & 0xFF); }

// The angle of a line from its start toward its end, radians: its rise
// toward row 0 against its run along the columns.
double LineAngle(const TextLine &line)
{
    return std::atan2(static_cast<double>(line.startY - line.endY),
                      static_cast<double>(line.endX - line.startX));
}

}  // namespace

PairTallies FilterLinePairs(TextLineList *lines, int32_t direction, int32_t width,
                            int32_t height)
{
    PairTallies tallies;
    const bool across = IsAcross(direction);
    const double extent = across ? height : width;
    for (int32_t i = 1; i < lines->count; ++i) {
        TextLine &cur = lines->records[i];
        const TextLine &prev = lines->records[i - 1];
        cur.pairMark = 0;

        // The later line's middle must lie strictly inside the central 80 %.
        const int32_t middleSum = across ? cur.startY + cur.endY : cur.startX + cur.endX;
        if (!(0.2 * extent < middleSum && middleSum < 1.8 * extent)) continue;

        const int32_t dSX = cur.startX - prev.startX;
        const int32_t dSY = cur.startY - prev.startY;
        const int32_t dEX = cur.endX - prev.endX;
        const int32_t dEY = cur.endY - prev.endY;

        // Successive lines: further across the page at both ends, by similar amounts.
        const int32_t acrossStart = across ? dSY : dSX;
        const int32_t acrossEnd = across ? dEY : dEX;
        if (!(acrossStart > 0 && acrossEnd > 0 && std::abs(acrossStart - acrossEnd) < ParallelSlack))
            continue;

        // Neighbours: the start points, or the end points, lie close together.
        const bool startsNear = std::abs(dSX) < NeighbourDistance && std::abs(dSY) < NeighbourDistance;
        const bool endsNear = std::abs(dEX) < NeighbourDistance && std::abs(dEY) < NeighbourDistance;
        if (!startsNear && !endsNear) continue;

        const int32_t startShift = std::abs(across ? dSX : dSY);
        const int32_t endShift = std::abs(across ? dEX : dEY);
        tallies.startShiftSum += startShift;
        tallies.endShiftSum += endShift;
        if (startShift < AlignedShift) ++tallies.startAligned;
        if (endShift < AlignedShift) ++tallies.endAligned;
        ++tallies.pairCount;
        cur.pairMark = MarkedPair;
    }
    return tallies;
}

int32_t DecideReversed(const PairTallies &t)
{
    // Counts of aligned pairs speak first, summed shifts second; at each level
    // the evidence for the lines' own start side is weighed before the evidence
    // against it. A tie or weak evidence means "not reversed".
    if (t.startAligned - t.endAligned >= 2) return 0;
    if (t.endShiftSum - t.startShiftSum >= 100) return 0;
    if (t.endAligned - t.startAligned >= 2) return 1;
    if (t.startShiftSum - t.endShiftSum >= 100) return 1;
    return 0;
}

float MeasureLineSkew(const TextLineList *lines)
{
    float best = 1000.0f;
    float theta = 0.0f;
    const int32_t count = lines->count;
    // Each marked line's angle, worked out once; the sums below use the same values.
    ZeroBuffer<double> angles(static_cast<std::size_t>(count > 0 ? count : 1));
    for (int32_t i = 0; i < count; ++i)
        if (lines->records[i].pairMark == MarkedPair) angles[i] = LineAngle(lines->records[i]);

    for (int32_t i = 0; i < count; ++i) {
        if (lines->records[i].pairMark != MarkedPair) continue;
        const double ai = angles[i];
        double sum = 0.0;
        for (int32_t j = 0; j < count; ++j) {
            if (lines->records[j].pairMark != MarkedPair) continue;
            const double d = angles[j] - ai;
            sum += d * d;
        }
        // Compared with the best as held in single precision.
        if (sum < best) {
            best = static_cast<float>(sum);
            theta = static_cast<float>(ai * 180 / PiApprox);
        }
    }
    return theta;
}

double AnalyseLineList(TextLineList *lines, const unsigned char *raster, int32_t width,
                       int32_t height, int32_t direction, int32_t skewWanted, int32_t lrHint,
                       int32_t orientationWanted)
{
    const bool across = IsAcross(direction);
    const PairTallies tallies = FilterLinePairs(lines, direction, width, height);
    int32_t reversed = DecideReversed(tallies);
    if ((lrHint & 0xFF) == 1) reversed = 1 - reversed;

    if ((skewWanted & 0xFF) == 0) {
        if (across) return reversed ? 180.0 : 0.0;
        return reversed ? 90.0 : -90.0;
    }
    if (tallies.pairCount < MinLinePairs) return ProjectionSkewSearch(raster, width, height);

    const double theta = MeasureLineSkew(lines);
    if ((orientationWanted & 0xFF) == 1 && reversed == 1) return theta + HalfTurnDegrees;
    return theta;
}

double AnalyseTextLines(const unsigned char *raster, int32_t width, int32_t height,
                        int32_t direction, int32_t skewWanted, int32_t lrHint,
                        int32_t orientationWanted)
{
    int32_t lineDirection;
    if (IsAcross(direction)) lineDirection = Across;
    else if (IsDown(direction)) lineDirection = Down;
    else return 0.0;  // undecided: the page is left as it is

    // One record per position across the lines.
    const int32_t capacity = lineDirection == Across ? height : width;
    ZeroBuffer<TextLine> records(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
    TextLineList lines;
    lines.records = records.get();
    lines.count = 0;
    ExtractTextLines(raster, width, height, lineDirection, &lines);
    return AnalyseLineList(&lines, raster, width, height, lineDirection, skewWanted, lrHint,
                           orientationWanted);
}

}  // namespace analysis
