// ProjectionVotes.cpp - the fine votes of the projection search, one trial
// angle over all ink pixels.
//   int32_t VoteFineAngle(ink, angle)
// Method: row by row, bin = trunc((x sin + y cos) + (reach + 0.5)) for each
//   ink pixel: a product, then the two sums in that order, so every variant
//   below gives the same bins as the plain formula. The pixels of a row where
//   x + y < reach - 1 come first and need no test (every bin lies inside the
//   column); the rest are tested one by one, and a distance at or past reach
//   or a bin one past the column is dropped. The column's largest count is
//   taken at the end, while the column is still in cache.
// Speed: one angle at a time, so its column (2 reach counters, about 20 KB
//   on an A4 page) stays in the first-level cache. Bins of eight pixels come
//   from AVX2 (when the processor has it) or SSE2 lanes, with the same
//   product and sums as the plain loop, and eight equal bins are counted in
//   one step. What remains is one counter update per vote: on a page of
//   prose every degree is marked and the fine pass casts about 240 million
//   votes. Spreading the votes over four 16-bit counters per bin (summed at
//   the end) to break the chains of increments of one counter was measured
//   slower on this kernel (the counters no longer fit the first-level
//   cache). KEL_ANALYSIS_PORTABLE builds the plain loop alone,
//   KEL_ANALYSIS_NO_AVX2 leaves AVX2 out.
// Invariants: reads the ink lists, writes only the one column; the order of
//   the votes does not change the counts.
#include "analysis/ProjectionVotes.h"

#include <algorithm>
#include <cstdint>

#include "analysis/VectorUnits.h"


namespace analysis {

namespace {

// One angle's votes for a run of ink pixels of one row. bin = trunc((x sin
// + y cos) + (reach + 0.5)): a product, then the two sums in that order,
// in every variant below, so all give the same bins.
struct AngleRow {
    double sine;
    double yCosine;  // y * cos of the angle, the row's product
    double offset;   // reach + 0.5
};

// The pixels whose votes need tests: a distance at or past reach, or one
// that falls one bin past the table, is dropped.
void VoteChecked(const AngleRow &a, double reach, int32_t bins, const int32_t *x, int32_t count,
                 int32_t *column)
{
    for (int32_t n = 0; n < count; ++n) {
        const double r = x[n] * a.sine + a.yCosine;
        if (!(r < reach)) continue;
        const int32_t bin = static_cast<int32_t>(r + a.offset);
        if (bin < 0 || bin >= bins) continue;
        ++column[bin];
    }
}

// Pixels with x + y < reach - 1. There every distance lies below reach - 1
// (|sin| and cos are at most 1, and rounding keeps x |sin| <= x and
// y cos <= y) and above -x > -reach, so every bin is inside the table and
// no vote needs a test.
//
// Along a row the bins are monotonic in x: x -> x * sin, a -> a + y cos,
// a -> a + (reach + 0.5) and truncation each keep the order of their
// argument (IEEE operations are correctly rounded, and rounding keeps
// order), so bins of increasing columns never fall when sin >= 0 and never
// rise when sin < 0. Eight pixels whose first and last bins agree thus all
// share that bin; near the angle of the text lines most do, and their
// votes are held in a register and added in one step instead of eight
// increments of one counter, each waiting for the one before.
constexpr int32_t Block = 8;

struct HeldVotes {
    int32_t bin = -1;
    int32_t count = 0;
    void Flush(int32_t *column)
    {
        if (count != 0) column[bin] += count;
        count = 0;
    }
    void Add(int32_t votedBin, int32_t votes, int32_t *column)
    {
        if (votedBin != bin) {
            Flush(column);
            bin = votedBin;
        }
        count += votes;
    }
};

inline void CountBlock(const int32_t *bins, int32_t *column, HeldVotes *held)
{
    if (bins[0] == bins[Block - 1]) {
        held->Add(bins[0], Block, column);
        return;
    }
    for (int32_t m = 0; m < Block; ++m) ++column[bins[m]];
}

inline int32_t InsideBin(const AngleRow &a, int32_t x)
{
    return static_cast<int32_t>(x * a.sine + a.yCosine + a.offset);
}

#if !KEL_ANALYSIS_SSE2
void VoteInsidePortable(const AngleRow &a, const int32_t *x, int32_t count, int32_t *column)
{
    HeldVotes held;
    int32_t n = 0;
    for (; n + Block <= count; n += Block) {
        int32_t bins[Block];
        for (int32_t m = 0; m < Block; ++m) bins[m] = InsideBin(a, x[n + m]);
        CountBlock(bins, column, &held);
    }
    held.Flush(column);
    for (; n < count; ++n) ++column[InsideBin(a, x[n])];
}
#endif

#if KEL_ANALYSIS_SSE2
// Four bins from four columns, two lanes at a time.
inline __m128i FourBins(const int32_t *x, __m128d sine, __m128d yCosine, __m128d offset)
{
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x));
    const __m128d lo = _mm_cvtepi32_pd(four);
    const __m128d hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i binsLo = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(lo, sine), yCosine), offset));
    const __m128i binsHi = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(hi, sine), yCosine), offset));
    return _mm_unpacklo_epi64(binsLo, binsHi);
}

void VoteInsideSse2(const AngleRow &a, const int32_t *x, int32_t count, int32_t *column)
{
    const __m128d sine = _mm_set1_pd(a.sine), yCosine = _mm_set1_pd(a.yCosine), offset = _mm_set1_pd(a.offset);
    alignas(16) int32_t bins[Block];
    HeldVotes held;
    int32_t n = 0;
    for (; n + Block <= count; n += Block) {
        _mm_store_si128(reinterpret_cast<__m128i *>(bins), FourBins(x + n, sine, yCosine, offset));
        _mm_store_si128(reinterpret_cast<__m128i *>(bins + 4), FourBins(x + n + 4, sine, yCosine, offset));
        CountBlock(bins, column, &held);
    }
    held.Flush(column);
    for (; n < count; ++n) ++column[InsideBin(a, x[n])];
}
#endif

#if KEL_ANALYSIS_AVX2
// Eight bins at a time; AVX2 only, no fused multiply-add.
__attribute__((target("avx2"))) void VoteInsideAvx2(const AngleRow &a, const int32_t *x, int32_t count,
                                                     int32_t *column)
{
    const __m256d sine = _mm256_set1_pd(a.sine), yCosine = _mm256_set1_pd(a.yCosine);
    const __m256d offset = _mm256_set1_pd(a.offset);
    HeldVotes held;
    int32_t n = 0;
    for (; n + Block <= count; n += Block) {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + n));
        const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(eight));
        const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(eight, 1));
        const __m128i binsLo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(lo, sine), yCosine), offset));
        const __m128i binsHi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(hi, sine), yCosine), offset));
        // bins taken from the registers, not through memory
        const int32_t firstBin = _mm_cvtsi128_si32(binsLo);
        if (firstBin == _mm_extract_epi32(binsHi, 3)) {
            held.Add(firstBin, Block, column);
            continue;
        }
        ++column[firstBin];
        ++column[_mm_extract_epi32(binsLo, 1)];
        ++column[_mm_extract_epi32(binsLo, 2)];
        ++column[_mm_extract_epi32(binsLo, 3)];
        ++column[_mm_cvtsi128_si32(binsHi)];
        ++column[_mm_extract_epi32(binsHi, 1)];
        ++column[_mm_extract_epi32(binsHi, 2)];
        ++column[_mm_extract_epi32(binsHi, 3)];
    }
    held.Flush(column);
    for (; n < count; ++n) ++column[InsideBin(a, x[n])];
}
#endif

void VoteInside(const AngleRow &a, const int32_t *x, int32_t count, int32_t *column)
{
#if KEL_ANALYSIS_AVX2
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (haveAvx2) return VoteInsideAvx2(a, x, count, column);
#endif
#if KEL_ANALYSIS_SSE2
    VoteInsideSse2(a, x, count, column);
#else
    VoteInsidePortable(a, x, count, column);
#endif
}

// True when every pixel of the raster votes inside the column at this
// angle. The distance x sin + y cos, worked out as the votes do, never falls
// as y grows (cos > 0) nor as x grows when sin >= 0 (nor as x falls when
// sin < 0): a product and a sum of doubles keep the order of their
// arguments. So the raster's far corner has the largest distance and bin,
// and when its vote counts, every vote counts; the smallest distance,
// -(width - 1) |sin| > -reach, always does. On all but large near-square
// rasters this holds at every angle.
bool EveryVoteInside(const InkRows &ink, const AngleVotes &angle)
{
    if (ink.width == 0 || ink.height == 0) return true;
    const int32_t x = angle.sine >= 0 ? ink.width - 1 : 0;
    const double r = x * angle.sine + (ink.height - 1) * angle.cosine;
    return r < angle.reach && static_cast<int32_t>(r + (angle.reach + 0.5)) < 2 * angle.reach;
}

}  // namespace

int32_t VoteFineAngle(const InkRows &ink, const AngleVotes &angle)
{
    const double reach = angle.reach;
    const double offset = angle.reach + 0.5;
    const int32_t bins = 2 * angle.reach;
    const bool everyInside = EveryVoteInside(ink, angle);
    for (int32_t y = 0; y < ink.height; ++y) {
        const int32_t first = ink.rowStart[y], last = ink.rowStart[y + 1];
        if (first == last) continue;
        const AngleRow a = {angle.sine, y * angle.cosine, offset};
        const int32_t inside = everyInside ? last : ink.insideEnd[y];
        VoteInside(a, ink.columns + first, inside - first, angle.column);
        VoteChecked(a, reach, bins, ink.columns + inside, last - inside, angle.column);
    }
    return bins > 0 ? *std::max_element(angle.column, angle.column + bins) : 0;
}

}  // namespace analysis
