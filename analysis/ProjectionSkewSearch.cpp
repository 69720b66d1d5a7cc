// ProjectionSkewSearch.cpp - skew of the text from the work raster alone.
//   double ProjectionSkewSearch(raster, workWidth, workHeight)
//   void ProjectionSkewScores(raster, workWidth, workHeight, scores)
//   void ProjectionSkewScoresOnThreads(raster, workWidth, workHeight, threads, scores)
// Method: a Hough transform in normal form. Every ink pixel votes, for each
//   trial angle psi, for its distance r = x sin psi + y cos psi; at the skew
//   of the text the pixels of one line pile up in few distance bins. A coarse
//   pass (every second pixel of every second row, whole degrees -45..44,
//   1000 bins over -reach..reach) marks each degree whose table holds a count
//   of at least half the largest; a fine pass (all ink pixels, the ten tenths
//   from each marked degree upward, one-pixel bins; ProjectionVotes.cpp)
//   follows. Each fine angle scores one point per cell of at least 30 % of
//   the largest fine count that no cell of its 10 x 10 neighbourhood (bins
//   b-5..b+4, angles k-5..k+4) exceeds. The first angle with the strictly
//   highest score wins; the lowest angle, -45.0, stands for "no decision"
//   and gives 0.0.
// Why these thresholds (what they do to a page):
//   - half the largest coarse count: at the skew a coarse bin (reach / 500,
//     about five pixels on an A4 page) gathers a text line's ink; a degree
//     that leaves no bin with half as much has no line along it and is not
//     refined. On sparse pages (a few lines) that leaves the degree of the
//     skew and its neighbours; on a full page of prose the wide bins gather
//     at least half as much at any angle, so every degree is marked and the
//     fine pass tries all 900 angles.
//   - 30 % of the largest fine count: only strong peaks score. The votes
//     between lines and of noise leave low local maxima at every angle;
//     counting them would give all angles much the same score.
//   - the 10 x 10 neighbourhood: ten one-pixel bins by one degree. A text
//     line's ridge spreads over a few bins (its thickness) and over the
//     tenths near its angle; the window lets only its highest cell score, so
//     an angle's score is about the number of lines that peak there, while
//     the next line (a line pitch, well over ten pixels at 150 dpi, away)
//     scores on its own. Equal cells do not exclude each other, so a flat
//     top can score at neighbouring angles, and the lowest of tied angles
//     wins.
// Units: fine index k = 0..899 is (k - 450) / 10 degrees; coarse index j is
//   (j - 45) degrees, fine index 10 j. reach = trunc(max side * 1.414).
// Exactness: sines and cosines come from the rounded tables only
//   (ProjectionAngleTables.cpp); a negative angle uses the negated sine, so
//   each distance is the same product-and-sum the normal form gives. Both
//   largest counts start at -1000, so no cell passes a threshold while
//   nothing has been counted.
// Bounds: a distance that falls one bin past the table (coarse bin 1000 when
//   r >= 0.999 reach, fine bin 2 reach when r >= reach - 0.5, possible on very
//   large near-square rasters with ink near the far corner) is dropped.
// Memory: the coarse table (90 x 1000 counters), marks and scores are taken
//   when the search starts; the fine table holds only the columns of the
//   marked degrees (2 reach bins each), as all other columns stay zero and
//   cannot change the peaks; with every degree marked it is the full
//   900 x 2 reach, one column after another. The fine votes take eight
//   columns of scratch (two for each of the four angles counted at once)
//   for each thread that may run them, the peak count 13 for each range of
//   at least 30 tried angles. Tables
//   are zero-filled and freed before return; a raster too large for them
//   throws std::bad_alloc.
// Threads: one WorkerPool (WorkerThreads.h) for the length of the call: up
//   to one thread per core, at most 16 (KEL_THREADS=N: N, up to 16; fewer
//   on small pages), started when the search starts and joined before it
//   returns, so no thread outlives the call and none waits idle between
//   calls. On the free cores (KEL_THREADS=free, as a batch's workers run)
//   the fine pass grows onto cores that fall idle while it runs (all but
//   one of them), up to one per core: a search begun while every core was
//   busy takes those the other workers leave at the end of a batch. The
//   ink is counted and listed by bands of rows, the coarse pass shares out
//   its degrees, the fine pass its angles and the peak count its columns;
//   each thread writes only its own columns and scores, and the largest
//   counts are combined after each pass, so the scores are the same for
//   any number of threads. All memory is taken on the calling thread,
//   between passes; a thread that cannot be started leaves its share to the
//   others. The search touches nothing but its raster and its own tables.
#include "analysis/ProjectionSkewSearch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "analysis/ProjectionPeaks.h"
#include "analysis/ProjectionVotes.h"
#include "analysis/VectorUnits.h"
#include "analysis/WorkRaster.h"
#include "analysis/ZeroBuffer.h"
#include "host/platform/WorkerThreads.h"


namespace analysis {

namespace {

constexpr int32_t CoarseAngles = 90;    // whole degrees -45..44
constexpr int32_t FineAngles = 900;     // tenths -45.0..44.9
constexpr int32_t TenthsPerDegree = 10;
constexpr int32_t ZeroAngle = 450;      // fine index of 0 degrees
constexpr int32_t CoarseBins = 1000;
constexpr int32_t NoVotes = -1000;      // largest count before any vote
constexpr double ReachFactor = 1.414;   // a little under sqrt 2 on purpose
constexpr double MaxReach = 1073741824.0;  // 2^30: keeps 2 * reach in 32 bits
// Threads: one per this many raster pixels at most (a thread's start costs
// about as much as the fine votes of a few hundred ink pixels, and a pass
// waits for its last unit); rows per unit of the ink lists, and columns of
// the fine table per unit of the peak count.
constexpr std::size_t MinPixelsPerThread = 32768;
constexpr int32_t BandRows = 64;
constexpr int32_t PeakUnitColumns = 30;

// Signed sine and cosine of every fine angle, read from the two tables:
// sin(-a) = -sin(a), cos(-a) = cos(a).
struct FineAngleTable {
    double sine[FineAngles];
    double cosine[FineAngles];
    FineAngleTable()
    {
        for (int32_t k = 0; k < FineAngles; ++k) {
            const int32_t n = k - ZeroAngle;
            sine[k] = n >= 0 ? SinTable[n] : -SinTable[-n];
            cosine[k] = CosTable[n >= 0 ? n : -n];
        }
    }
};

const FineAngleTable &Angles()
{
    static const FineAngleTable table;
    return table;
}

struct Search {
    const unsigned char *raster;
    int32_t width, height;
    int32_t reach;
    double reachD;
    double coarseBinWidth;  // reach / 500 pixels of distance
    int32_t fineBins;       // 2 * reach
    const FineAngleTable *angles;
    WorkerPool *pool;       // the threads of this search
    unsigned growTo = 0;    // threads the fine pass may grow to as cores fall idle
    int32_t coarseMax = NoVotes;
    int32_t fineMax = NoVotes;
};

// The ink bits of sixteen bytes of a row (bit m: byte m is InkValue), the
// first of them at an even column; SSE2 when there is, else plain.
inline unsigned InkBits(const unsigned char *bytes)
{
#if KEL_ANALYSIS_SSE2
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, _mm_set1_epi8(static_cast<char>(InkValue)))));
#else
    unsigned bits = 0;
    for (unsigned m = 0; m < 16; ++m) bits |= static_cast<unsigned>(bytes[m] == InkValue) << m;
    return bits;
#endif
}

constexpr unsigned EvenColumns = 0x5555;  // the bits of the even columns of sixteen

// Calls take(x) for each ink pixel of a row, in increasing x.
template <class Take>
void ForEachInk(const unsigned char *row, int32_t width, const Take &take)
{
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
        for (unsigned bits = InkBits(row + x); bits != 0; bits &= bits - 1) take(x + __builtin_ctz(bits));
    for (; x < width; ++x)
        if (row[x] == InkValue) take(x);
}

// The ink of the rows of one band: rowStart[y + 1] = the ink pixels of row
// y, coarseStart[y / 2 + 1] = those of even row y in even columns.
void CountBandInk(const Search &s, int32_t firstRow, int32_t lastRow, int32_t *rowStart, int32_t *coarseStart)
{
    for (int32_t y = firstRow; y < lastRow; ++y) {
        const unsigned char *row = s.raster + static_cast<std::size_t>(y) * s.width;
        int32_t count = 0, coarse = 0, x = 0;
        for (; x + 16 <= s.width; x += 16) {
            const unsigned bits = InkBits(row + x);
            count += __builtin_popcount(bits);
            coarse += __builtin_popcount(bits & EvenColumns);
        }
        for (; x < s.width; ++x) {
            count += row[x] == InkValue;
            coarse += x % 2 == 0 && row[x] == InkValue;
        }
        rowStart[y + 1] = count;
        if (y % 2 == 0) coarseStart[y / 2 + 1] = coarse;
    }
}

// The columns of the ink pixels of one band's rows, at the row starts.
void ListBandInk(const Search &s, int32_t firstRow, int32_t lastRow, const int32_t *rowStart,
                 const int32_t *coarseStart, int32_t *columns, int32_t *coarseColumns)
{
    for (int32_t y = firstRow; y < lastRow; ++y) {
        const unsigned char *row = s.raster + static_cast<std::size_t>(y) * s.width;
        int32_t next = rowStart[y];
        if (y % 2 != 0) {
            ForEachInk(row, s.width, [&](int32_t x) { columns[next++] = x; });
            continue;
        }
        int32_t nextCoarse = coarseStart[y / 2];
        ForEachInk(row, s.width, [&](int32_t x) {
            columns[next++] = x;
            if (x % 2 == 0) coarseColumns[nextCoarse++] = x;
        });
    }
}

// Bands of rows, an even number each, handed out to the threads.
template <class Work>
void ForEachBand(const Search &s, const Work &work)
{
    const std::size_t bands = (static_cast<std::size_t>(s.height) + BandRows - 1) / BandRows;
    s.pool->ForEachUnit(bands, [&](unsigned, std::size_t band) {
        const int32_t first = static_cast<int32_t>(band) * BandRows;
        work(first, std::min(first + BandRows, s.height));
    });
}

// Turns counts at [n + 1] into starts at [n]: start[n] = sum of counts below n.
int32_t CountsToStarts(int32_t *start, int32_t entries)
{
    start[0] = 0;
    for (int32_t n = 1; n < entries; ++n) start[n] += start[n - 1];
    return start[entries - 1];
}

// The ink pixels row by row: the columns of row y are
// columns[rowStart[y] .. rowStart[y + 1] - 1], in increasing order. The
// coarse pass's pixels (even columns of even rows) likewise, by y / 2.
// Counted band by band first, then listed band by band at the row starts.
struct InkPixels {
    ZeroBuffer<int32_t> rowStart, coarseStart;
    ZeroBuffer<int32_t> columns, coarseColumns;
    explicit InkPixels(const Search &s)
        : rowStart(s.height + 1u),
          coarseStart(s.height / 2 + 2u),
          columns(CountInk(s, this)),
          coarseColumns(coarseStart[(s.height + 1) / 2])
    {
        ForEachBand(s, [&](int32_t first, int32_t last) {
            ListBandInk(s, first, last, rowStart.get(), coarseStart.get(), columns.get(), coarseColumns.get());
        });
    }

private:
    // Counts every row (rowStart and coarseStart are there already) and
    // answers the number of ink pixels.
    static std::size_t CountInk(const Search &s, InkPixels *ink)
    {
        ForEachBand(s, [&](int32_t first, int32_t last) {
            CountBandInk(s, first, last, ink->rowStart.get(), ink->coarseStart.get());
        });
        CountsToStarts(ink->coarseStart.get(), (s.height + 1) / 2 + 1);
        return static_cast<std::size_t>(CountsToStarts(ink->rowStart.get(), s.height + 1));
    }
};

// The largest of counts, or NoVotes when nothing was counted (every vote
// leaves a count of at least 1). Counts only grow, so this is the largest
// count the voting ever reached.
int32_t LargestCount(const int32_t *counts, std::size_t n)
{
    const int32_t largest = n == 0 ? 0 : *std::max_element(counts, counts + n);
    return largest > 0 ? largest : NoVotes;
}

// Coarse index j's votes, one column of CoarseBins counters: every coarse
// pixel, bin = trunc((r + reach) / (reach / 500) + 0.5) where r < reach (a
// bin one past the column is dropped). Returns the column's largest count.
int32_t VoteCoarse(const Search &s, const InkPixels &ink, int32_t j, int32_t *column)
{
    const double sine = s.angles->sine[TenthsPerDegree * j];
    const double cosine = s.angles->cosine[TenthsPerDegree * j];
    for (int32_t y = 0; y < s.height; y += 2) {
        const int32_t first = ink.coarseStart[y / 2], last = ink.coarseStart[y / 2 + 1];
        const double yCosine = y * cosine;
        for (int32_t n = first; n < last; ++n) {
            const double r = ink.coarseColumns[n] * sine + yCosine;
            if (!(r < s.reachD)) continue;
            const int32_t bin = static_cast<int32_t>((r + s.reachD) / s.coarseBinWidth + 0.5);
            if (static_cast<uint32_t>(bin) < static_cast<uint32_t>(CoarseBins)) ++column[bin];
        }
    }
    return *std::max_element(column, column + CoarseBins);
}

// Every second pixel of every second row, from the first of each; the
// degrees are shared among the threads, each its own column.
void CoarsePass(Search &s, const InkPixels &ink, int32_t *coarse)
{
    int32_t largest[CoarseAngles];
    s.pool->ForEachUnit(CoarseAngles, [&](unsigned, std::size_t j) {
        largest[j] = VoteCoarse(s, ink, static_cast<int32_t>(j), coarse + j * CoarseBins);
    });
    s.coarseMax = LargestCount(largest, CoarseAngles);
}

// A degree is marked when one of its counters reaches half the largest.
void MarkCoarseAngles(const Search &s, const int32_t *coarse, unsigned char *marks)
{
    for (int32_t j = 0; j < CoarseAngles; ++j) {
        marks[j] = 0;
        const int32_t *column = coarse + j * CoarseBins;
        for (int32_t b = 0; b < CoarseBins; ++b) {
            const int64_t v = column[b];
            if (2 * v >= s.coarseMax && v <= s.coarseMax) {
                marks[j] = 255;
                break;
            }
        }
    }
}

// The fine angles tried: ten from each marked degree upward, in increasing
// order. Each has one column of s.fineBins counters in the fine table,
// bin by bin.
struct FineColumns {
    int32_t count = 0;
    int32_t angle[FineAngles];     // fine index of each column
    int32_t columnOf[FineAngles];  // column of a fine index, -1 when not tried
};

void ChooseFineColumns(const unsigned char *marks, FineColumns *columns)
{
    std::fill(columns->columnOf, columns->columnOf + FineAngles, -1);
    for (int32_t j = 0; j < CoarseAngles; ++j) {
        if (marks[j] != 255) continue;
        for (int32_t m = 0; m < TenthsPerDegree; ++m) {
            const int32_t k = TenthsPerDegree * j + m;
            columns->columnOf[k] = columns->count;
            columns->angle[columns->count++] = k;
        }
    }
}

// All ink pixels, a few tried angles at a time (ProjectionVotes.cpp); the
// groups of angles are shared among the threads, each angle its own column,
// and each column's largest count is taken while it is in cache.
void FinePass(Search &s, const InkPixels &ink, const FineColumns &columns, int32_t *fine, int32_t *largest)
{
    const int32_t *x = ink.columns.get();
    // In each row the columns below reach - 1 - y need no test; they come
    // first, and where they end does not depend on the angle.
    ZeroBuffer<int32_t> insideEnd(static_cast<std::size_t>(s.height) + 1);
    for (int32_t y = 0; y < s.height; ++y)
        insideEnd[y] = static_cast<int32_t>(
            std::lower_bound(x + ink.rowStart[y], x + ink.rowStart[y + 1], s.reach - 1 - y) - x);
    const InkRows rows = {x, ink.rowStart.get(), insideEnd.get(), s.width, s.height};
    // scratch counters for each thread that may run angles, those the pass
    // may grow onto included
    const std::size_t scratchCount = VoteScratchCount(s.reach);
    ZeroBuffer<int32_t> scratch(std::max(s.pool->Workers(), s.growTo) * scratchCount);
    const int32_t groups = (columns.count + VoteGroupAngles - 1) / VoteGroupAngles;
    s.pool->ForEachUnit(groups, [&](unsigned worker, std::size_t group) {
        const int32_t first = static_cast<int32_t>(group) * VoteGroupAngles;
        const int32_t count = std::min(VoteGroupAngles, columns.count - first);
        AngleVotes angles[VoteGroupAngles];
        for (int32_t i = 0; i < count; ++i) {
            const int32_t c = first + i, k = columns.angle[c];
            angles[i] = {s.angles->sine[k], s.angles->cosine[k], s.reach, fine + c * s.fineBins};
        }
        VoteFineAngles(rows, angles, count, scratch.get() + worker * scratchCount, largest + first);
    }, s.growTo);
    s.fineMax = LargestCount(largest, columns.count);
}

// Cells of at least 30 % of the largest fine count that are local peaks
// (ProjectionPeaks.cpp). The columns are cut into one range per thread, but
// at least PeakUnitColumns a range, each with scratch of its own: so the
// scratch (13 columns a range) stays well below the fine table however
// large the raster. 10 v >= 3 fineMax holds exactly from v = ceil(3 fineMax
// / 10) on, and v <= fineMax holds for every cell, fineMax being the
// largest.
void PeakPass(const Search &s, const FineColumns &columns, const int32_t *fine, const int32_t *largest,
              int32_t *scores)
{
    if (s.fineMax == NoVotes) return;  // nothing counted: no cell qualifies
    const int32_t least = static_cast<int32_t>((3 * static_cast<int64_t>(s.fineMax) + 9) / 10);
    const FineTable table = {fine, largest, columns.angle, columns.columnOf, columns.count, s.fineBins};
    const int32_t ranges = std::max(1, std::min(static_cast<int32_t>(s.pool->Workers()),
                                                (columns.count + PeakUnitColumns - 1) / PeakUnitColumns));
    const int32_t perRange = (columns.count + ranges - 1) / ranges;
    const std::size_t scratchCount = PeakScratchCount(s.fineBins);
    ZeroBuffer<int32_t> scratch(ranges * scratchCount);
    s.pool->ForEachUnit(ranges, [&](unsigned, std::size_t range) {
        const int32_t first = static_cast<int32_t>(range) * perRange;
        const int32_t last = std::min(first + perRange, columns.count);
        CountPeaks(table, least, first, last, scratch.get() + range * scratchCount, scores);
    });
}

// The first fine index with the strictly highest score; index 0 (also the
// answer when all scores are equal) means no decision: 0 degrees.
int32_t ChooseAngle(const int32_t *scores)
{
    int32_t best = 0;
    for (int32_t k = 1; k < FineAngles; ++k)
        if (scores[k] > scores[best]) best = k;
    return best == 0 ? ZeroAngle : best;
}

// The search up to its scores. threads = 0: ThreadBudget(MaxComputeThreads),
// one thread per MinPixelsPerThread raster pixels at most.
void SearchScores(const unsigned char *raster, int32_t workWidth, int32_t workHeight, unsigned threads,
                  int32_t *scores)
{
    std::fill(scores, scores + FineAngles, 0);
    Search s;
    s.raster = raster;
    s.width = std::max(workWidth, 0);
    s.height = std::max(workHeight, 0);
    const double reach = std::max(s.width, s.height) * ReachFactor;
    if (!(reach < MaxReach)) throw std::bad_alloc();
    s.reach = static_cast<int32_t>(reach);
    s.reachD = s.reach;
    s.coarseBinWidth = s.reach / 500.0;
    s.fineBins = 2 * s.reach;
    s.angles = &Angles();  // built here, before any thread reads it

    const std::size_t pixels = static_cast<std::size_t>(s.width) * s.height;
    WorkerPool pool(threads != 0 ? threads : ThreadsFor(pixels, MinPixelsPerThread, MaxComputeThreads));
    s.pool = &pool;
    if (threads == 0)
        s.growTo = static_cast<unsigned>(std::min<std::size_t>(GrowthBudget(MaxComputeThreads), pixels / MinPixelsPerThread));
    const InkPixels ink(s);
    ZeroBuffer<int32_t> coarse(static_cast<std::size_t>(CoarseAngles) * CoarseBins);
    ZeroBuffer<unsigned char> marks(CoarseAngles);
    CoarsePass(s, ink, coarse.get());
    MarkCoarseAngles(s, coarse.get(), marks.get());
    FineColumns columns;
    ChooseFineColumns(marks.get(), &columns);
    ZeroBuffer<int32_t> fine(static_cast<std::size_t>(columns.count) * s.fineBins);
    ZeroBuffer<int32_t> largest(columns.count);
    FinePass(s, ink, columns, fine.get(), largest.get());
    PeakPass(s, columns, fine.get(), largest.get(), scores);
}

}  // namespace

void ProjectionSkewScores(const unsigned char *raster, int32_t workWidth, int32_t workHeight, int32_t *scores)
{
    SearchScores(raster, workWidth, workHeight, 0, scores);
}

void ProjectionSkewScoresOnThreads(const unsigned char *raster, int32_t workWidth, int32_t workHeight,
                                   unsigned threads, int32_t *scores)
{
    SearchScores(raster, workWidth, workHeight, std::max(threads, 1u), scores);
}

double ProjectionSkewSearch(const unsigned char *raster, int32_t workWidth, int32_t workHeight)
{
    ZeroBuffer<int32_t> scores(FineAngles);
    ProjectionSkewScores(raster, workWidth, workHeight, scores.get());
    return (ChooseAngle(scores.get()) - ZeroAngle) / 10.0;
}

}  // namespace analysis
