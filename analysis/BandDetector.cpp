// BandDetector.cpp - finds text-line bands in a profile of ink counts.
//   int32_t DetectBands(const unsigned char *profile, unsigned char *marks, int32_t length)
// Method: a four-state scan over positions 2 .. length - 3. A band is a run
//   of high entries (9 and above) framed by low entries (0 to 4); it is only
//   accepted after a gap of three low entries and closed by two more. Middle
//   entries (5 to 8) are neither ink nor gap. The count is doubled when the
//   strongest band middle stands more than 10 above the profile's mean, so a
//   single crisp band outweighs a single faint one.
// Invariants: one pass, no allocation, nothing kept between calls;
//   marks is cleared first, so it is fully defined on every return.
// Units: profile entries count ink pixels in one row or column of a block.
#include "analysis/BandDetector.h"

#include <cstring>

namespace analysis {

namespace {

enum class BandState { Seek, GapStart, Gap, Band };

constexpr unsigned char LowMax = 4;      // 0..4: the space between lines
constexpr unsigned char MiddleMax = 8;   // 5..8: neither gap nor ink
constexpr int32_t GapLows = 2;           // lows after the one that leaves Seek
constexpr int32_t GapNonLowMax = 2;      // this many non-lows abandon a gap
constexpr int32_t BandHighs = 10;        // highs that open a band
constexpr int32_t BandEndLows = 2;       // lows that close it
constexpr int32_t ContrastMargin = 10;   // best middle above mean to double
constexpr int32_t EdgeSkip = 2;          // entries never classed at each end

struct BandScan {
    BandState state = BandState::Seek;
    int32_t lowCount = 0;
    int32_t highCount = 0;
    int32_t bandStart = 0;
    int32_t bandCount = 0;
    int32_t bestMiddle = 0;
    int64_t profileSum = 0;  // wide, so no length can overflow it
};

void AcceptBand(BandScan *scan, const unsigned char *profile, unsigned char *marks, int32_t end)
{
    const int32_t middle = (scan->bandStart + end) / 2;
    scan->bandCount += 1;
    marks[middle] = 255;
    marks[scan->bandStart] = 128;
    marks[end] = 128;
    if (profile[middle] > scan->bestMiddle) scan->bestMiddle = profile[middle];
}

void ScanLow(BandScan *scan, const unsigned char *profile, unsigned char *marks, int32_t i)
{
    switch (scan->state) {
    case BandState::Seek:
        scan->lowCount = 0;
        scan->highCount = 0;
        scan->state = BandState::GapStart;
        break;
    case BandState::GapStart:
        if (++scan->lowCount == GapLows) {
            scan->bandStart = i;
            scan->state = BandState::Gap;
        }
        break;
    case BandState::Gap:
        ++scan->lowCount;
        if (scan->highCount >= GapNonLowMax) scan->state = BandState::Seek;
        else scan->bandStart = i;  // the gap goes on: the band starts later
        break;
    case BandState::Band:
        if (++scan->lowCount == BandEndLows) {
            AcceptBand(scan, profile, marks, i);
            scan->state = BandState::Seek;
        }
        break;
    }
}

// Middle and high entries share everything but the Gap and Band rows.
void ScanNonLow(BandScan *scan, bool high)
{
    switch (scan->state) {
    case BandState::Seek:
        scan->lowCount = 0;
        scan->highCount = 0;
        break;
    case BandState::GapStart:
        if (++scan->highCount == GapNonLowMax) scan->state = BandState::Seek;
        break;
    case BandState::Gap:
        if (high && ++scan->highCount == BandHighs) {
            scan->lowCount = 0;
            scan->state = BandState::Band;
        }
        break;
    case BandState::Band:
        if (high) ++scan->highCount;
        break;
    }
}

}  // namespace

int32_t DetectBands(const unsigned char *profile, unsigned char *marks, int32_t length)
{
    if (length <= 0) return 0;
    std::memset(marks, 0, static_cast<std::size_t>(length));
    if (length <= 4) return 0;

    BandScan scan;
    for (int32_t i = EdgeSkip; i <= length - 1 - EdgeSkip; ++i) {
        const unsigned char v = profile[i];
        scan.profileSum += v;
        if (v <= LowMax) ScanLow(&scan, profile, marks, i);
        else ScanNonLow(&scan, v > MiddleMax);
    }
    if (scan.bandCount == 0) return 0;

    // The mean divides by the whole length, although the ends were not summed.
    const int32_t mean = static_cast<int32_t>(scan.profileSum / length);
    return scan.bestMiddle - mean > ContrastMargin ? 2 * scan.bandCount : scan.bandCount;
}

}  // namespace analysis
