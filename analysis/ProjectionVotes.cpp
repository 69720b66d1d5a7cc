// ProjectionVotes.cpp - the fine votes of the projection search: a few
// trial angles over all ink pixels.
//   void VoteFineAngles(ink, angles, count, scratch, largest)
// Method: row by row, bin = trunc((x sin + y cos) + (reach + 0.5)) for each
//   ink pixel and angle: a product, then the two sums in that order, so
//   every variant below gives the same bins as the plain formula. The pixels
//   of a row where x + y < reach - 1 come first and need no test (every bin
//   lies inside the column); the rest are tested one by one, and a distance
//   at or past reach or a bin one past the column is dropped. Each column's
//   largest count is taken at the end, while the column is still in cache.
// Speed: on a page of prose every degree is marked and the fine pass casts
//   about 240 million votes; what costs is one counter update per vote. A
//   column (2 reach counters, about 20 KB on an A4 page) is touched in a
//   narrow band that moves down it with the rows, so it stays in the
//   first-level cache. Bins of eight pixels come from AVX2 (when the
//   processor has it) or SSE2 lanes, with the same product and sums as the
//   plain loop.
//   - AVX2: four angles in one walk over the ink, each eight pixels loaded
//     and widened once for all four; each angle counts into two copies of
//     its column in the thread's scratch, even and odd lanes apart, so that
//     neighbouring pixels, which often share a bin, do not update one
//     counter back to back; the bins are read out of the register as 64-bit
//     halves with no sign extension. On one thread the fine votes of an A4
//     page of prose: 72 ms, against 88 ms one angle a walk and 133 ms for
//     the kernel before (eight equal bins counted in one step, bins read
//     lane by lane). Three angles a walk gained as much as four, six less;
//     four copies, 16-bit counters or AVX-512 (sixteen bins a step) nothing
//     more, the counter updates being what is left.
//   - SSE2 (the 32-bit DLL on a processor without AVX2): one angle a walk
//     straight into its column, eight equal bins counted in one step.
//   KEL_ANALYSIS_PORTABLE builds the plain loop alone, KEL_ANALYSIS_NO_AVX2
//   leaves AVX2 out.
// Invariants: reads the ink lists, writes only the given columns (the AVX2
//   kernel once each, at its end) and the thread's scratch, which it leaves
//   zero; the order of the votes does not change the counts.
#include "analysis/ProjectionVotes.h"

#include <algorithm>
#include <cstddef>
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
// The AVX2 kernel counts up to GroupAngles angles in one walk over the ink
// (each eight pixels are loaded and widened once for all of them), each
// angle into two copies of its column in the thread's scratch: even lanes
// of each eight pixels count in the first, odd lanes in the second, so the
// votes of neighbouring pixels (which at every angle below 90 degrees
// often share a bin) never update one counter back to back, and a
// counter's next update does not wait on the store of the one before.
// Copy c of angle i starts at counters + (2 i + c) stride; the copies are
// added into the columns at the end and left zero again.
struct Copies {
    int32_t *counters;  // 2 VoteGroupAngles stride
    uint32_t stride;    // the column's bins
};

// Counts four bins, given as 32-bit lanes: the lanes read as two 64-bit
// halves on x86-64 (fewer moves out of the register than four 32-bit ones),
// and one by one on 32-bit x86. Bins are unsigned, so no sign extension.
__attribute__((target("avx2"))) inline void CountFour(__m128i bins, int32_t *counters)
{
#if defined(__x86_64__)
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(bins));
    const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(bins, 1));
    ++counters[static_cast<uint32_t>(low)];
    ++counters[low >> 32];
    ++counters[static_cast<uint32_t>(high)];
    ++counters[high >> 32];
#else
    ++counters[static_cast<uint32_t>(_mm_cvtsi128_si32(bins))];
    ++counters[static_cast<uint32_t>(_mm_extract_epi32(bins, 1))];
    ++counters[static_cast<uint32_t>(_mm_extract_epi32(bins, 2))];
    ++counters[static_cast<uint32_t>(_mm_extract_epi32(bins, 3))];
#endif
}

// Bins of four columns, already widened, with the product and sums of the
// plain loop.
__attribute__((target("avx2"))) inline __m128i FourBinsAvx2(__m256d x, __m256d sine, __m256d yCosine, __m256d offset)
{
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, sine), yCosine), offset));
}

// One row's pixels that need no test, for Angles angles at once; the last
// one to seven columns one by one.
template <int Angles>
__attribute__((target("avx2"))) void VoteRowAvx2(const AngleRow *rows, const int32_t *x, int32_t count,
                                                  const Copies &copies)
{
    __m256d sine[Angles], yCosine[Angles];
#pragma GCC unroll 4
    for (int i = 0; i < Angles; ++i) {
        sine[i] = _mm256_set1_pd(rows[i].sine);
        yCosine[i] = _mm256_set1_pd(rows[i].yCosine);
    }
    const __m256d offset = _mm256_set1_pd(rows[0].offset);
    const __m128i odd = _mm_setr_epi32(0, static_cast<int32_t>(copies.stride), 0, static_cast<int32_t>(copies.stride));
    int32_t n = 0;
    for (; n + Block <= count; n += Block) {
        const __m256d low = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + n)));
        const __m256d high = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + n + 4)));
#pragma GCC unroll 4
        for (int i = 0; i < Angles; ++i) {
            int32_t *counters = copies.counters + 2 * i * copies.stride;
            CountFour(_mm_add_epi32(FourBinsAvx2(low, sine[i], yCosine[i], offset), odd), counters);
            CountFour(_mm_add_epi32(FourBinsAvx2(high, sine[i], yCosine[i], offset), odd), counters);
        }
    }
    for (; n < count; ++n)
        for (int i = 0; i < Angles; ++i) ++copies.counters[2 * i * copies.stride + InsideBin(rows[i], x[n])];
}

// Writes the sum of an angle's two copies to its column (which it does not
// read: its first touch is a store), leaves them zero, and returns the
// column's largest count.
__attribute__((target("avx2"))) int32_t AddCopies(int32_t *even, uint32_t stride, int32_t bins, int32_t *column)
{
    int32_t *odd = even + stride;
    __m256i most = _mm256_set1_epi32(0);
    int32_t b = 0;
    for (; b + 8 <= bins; b += 8) {
        __m256i *e = reinterpret_cast<__m256i *>(even + b);
        __m256i *o = reinterpret_cast<__m256i *>(odd + b);
        const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(e), _mm256_loadu_si256(o));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(column + b), sum);
        _mm256_storeu_si256(e, _mm256_setzero_si256());
        _mm256_storeu_si256(o, _mm256_setzero_si256());
        most = _mm256_max_epi32(most, sum);
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), most);
    int32_t largest = *std::max_element(lanes, lanes + 8);
    for (; b < bins; ++b) {
        column[b] = even[b] + odd[b];
        even[b] = odd[b] = 0;
        largest = std::max(largest, column[b]);
    }
    return largest;
}
#endif

void VoteInside(const AngleRow &a, const int32_t *x, int32_t count, int32_t *column)
{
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

// One angle on its own, straight into its column (the SSE2 and plain
// kernels). Returns the column's largest count.
int32_t VoteOneAngle(const InkRows &ink, const AngleVotes &angle)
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

#if KEL_ANALYSIS_AVX2
// Angles angles in one walk over the ink, into their copies; the pixels
// that need tests go to each angle's first copy. everyInside: at every one
// of the angles.
template <int Angles>
__attribute__((target("avx2"))) void VoteGroupAvx2(const InkRows &ink, const AngleVotes *angles, bool everyInside,
                                                    const Copies &copies, int32_t *largest)
{
    const double reach = angles[0].reach;
    const double offset = angles[0].reach + 0.5;
    const int32_t bins = 2 * angles[0].reach;
    for (int32_t y = 0; y < ink.height; ++y) {
        const int32_t first = ink.rowStart[y], last = ink.rowStart[y + 1];
        if (first == last) continue;
        AngleRow rows[Angles];
        for (int i = 0; i < Angles; ++i) rows[i] = {angles[i].sine, y * angles[i].cosine, offset};
        const int32_t inside = everyInside ? last : ink.insideEnd[y];
        VoteRowAvx2<Angles>(rows, ink.columns + first, inside - first, copies);
        for (int i = 0; i < Angles; ++i)
            VoteChecked(rows[i], reach, bins, ink.columns + inside, last - inside,
                        copies.counters + 2 * i * copies.stride);
    }
    for (int i = 0; i < Angles; ++i)
        largest[i] = AddCopies(copies.counters + 2 * i * copies.stride, copies.stride, bins, angles[i].column);
}
#endif

}  // namespace

std::size_t VoteScratchCount(int32_t reach)
{
    return 2 * static_cast<std::size_t>(VoteGroupAngles) * (2 * static_cast<std::size_t>(reach));
}

void VoteFineAngles(const InkRows &ink, const AngleVotes *angles, int32_t count, int32_t *scratch,
                    int32_t *largest)
{
#if KEL_ANALYSIS_AVX2
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (haveAvx2 && count >= 1 && count <= VoteGroupAngles) {
        bool everyInside = true;
        for (int32_t i = 0; i < count; ++i) everyInside = everyInside && EveryVoteInside(ink, angles[i]);
        const Copies copies = {scratch, 2 * static_cast<uint32_t>(angles[0].reach)};
        switch (count) {
        case 1: return VoteGroupAvx2<1>(ink, angles, everyInside, copies, largest);
        case 2: return VoteGroupAvx2<2>(ink, angles, everyInside, copies, largest);
        case 3: return VoteGroupAvx2<3>(ink, angles, everyInside, copies, largest);
        default: return VoteGroupAvx2<4>(ink, angles, everyInside, copies, largest);
        }
    }
#endif
    (void)scratch;
    for (int32_t i = 0; i < count; ++i) largest[i] = VoteOneAngle(ink, angles[i]);
}

}  // namespace analysis
