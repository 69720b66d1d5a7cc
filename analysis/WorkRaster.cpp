// WorkRaster.cpp - the page at about 150 dpi, reduced to a raster of ink marks.
//   bool ComputeWorkScale(width, height, dpi, scale)
//   void ResamplePage(pixels, width, height, dpi, resampled)
//   void BuildWorkRaster(resampled, workWidth, workHeight, raster)
//     ConvertToGrey, SmoothBox3x3, MarkInk, ClearLoneMarks
// Method: the source is sampled every `step` / 4096 source pixels by bilinear
//   interpolation in fixed point (12 fractional bits): down the columns first,
//   then across, each result rounded half up. The resampled page is turned
//   to grey with the BT.601 luma weights, smoothed by a 3 x 3 box, and a
//   pixel is marked where it stands out brighter than its neighbours (a
//   Laplacian-like response of at least 16). Marks without a partner are
//   cleared. With dark print on light paper the marks outline each stroke
//   about two pixels out on the paper side.
// Scale rule: q = 150 / dpi rounded to single precision, step = trunc(4096 / q),
//   scale = 4096 / step, work size = trunc(size * scale). The single-precision
//   q is part of the rule (450 dpi gives step 12287, not 12288).
//   Refused (ComputeWorkScale answers false): dpi of 0 or below, a step
//   outside 1..2^31-1, a negative source size, and any page whose work size
//   would make 3 * workWidth * workHeight leave the 32-bit signed range (a
//   tiny resolution scales the page up that far). AnalysePage turns a refusal
//   into std::bad_alloc, the driver's no-memory failure.
// Invariants: every raster byte is InkValue or 0; the first and last row and
//   column are 0; a plane smaller than 3 in either direction is all border.
//   ResamplePage reads y0 <= height - 1 and x0 <= width - 1 only.
// Units: step in 1/4096 source pixel; planes are width * height bytes,
//   rows packed. Allocations: ResamplePage two small index tables and one
//   row; BuildWorkRaster one block of nine rows (three each of the grey,
//   smoothed and mark planes, which it runs row by row); all zero-filled,
//   freed before return.
// Speed: the kernels work on sixteen pixels at a time with SSE2 (the x86-64
//   baseline; -msse2 on 32-bit x86), the grey conversion on eight with AVX2
//   when the processor has it, and a 300-dpi page's every other pixel is
//   picked four at a time by one SSSE3 shuffle (0.44 ms against 1.23 ms for
//   an A4 page, bench_analysis); elsewhere, or with KEL_ANALYSIS_PORTABLE
//   (KEL_ANALYSIS_NO_AVX2 for SSE2 alone), the plain loops run. All give
//   the same bytes: integer sums are exact, and the doubles of the grey
//   conversion are multiplied and added in the same order in every lane.
#include "analysis/WorkRaster.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "analysis/VectorUnits.h"
#include "analysis/ZeroBuffer.h"

namespace analysis {

namespace {

constexpr int32_t FracBits = 12;
constexpr int32_t One = 1 << FracBits;  // 4096: a whole source pixel
constexpr int32_t Half = One / 2;       // rounds half up before the shift
constexpr double WorkDpi = 150.0;
constexpr int32_t MinResponse = 16;     // weaker outlines are paper texture
constexpr double Int32Limit = 2147483648.0;  // 2^31

// One fixed-point blend, rounded half up; a and b are 0..255.
inline int32_t Blend(int32_t a, int32_t b, int32_t frac)
{
    return (a * (One - frac) + b * frac + Half) >> FracBits;
}

inline unsigned char ClampByte(int32_t v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Down the columns: blends two source rows into one row of bytes. With no
// fraction the blend is the first row itself, so it is used as it stands.
const unsigned char *BlendRows(const unsigned char *upper, const unsigned char *lower,
                               int32_t frac, std::size_t length, unsigned char *out)
{
    if (frac == 0) return upper;
    for (std::size_t n = 0; n < length; ++n) out[n] = static_cast<unsigned char>(Blend(upper[n], lower[n], frac));
    return out;
}

// Across, when no column has a fraction (the step a whole number of source
// pixels: 150, 300, 600 dpi): each work pixel is one source pixel. Four
// bytes are moved at a time; the fourth lands on the next work pixel and is
// overwritten by it, so the last pixel, and any source pixel with no byte
// after it in the row, is moved byte by byte.
#if KEL_ANALYSIS_AVX2
// Work pixels [0, returned) of a step of two source pixels (300 dpi): work
// pixel j is source pixel 2j. Four at a time: two loads of the source row
// give their twelve bytes in one shuffle; the store's last four bytes land
// on the next work pixels and are overwritten by them. Reads and writes stay
// inside the source row (sourceBytes) and the work row.
__attribute__((target("ssse3"))) int32_t PickEveryOther(const unsigned char *row, std::size_t sourceBytes,
                                                         int32_t workWidth, unsigned char *out)
{
    const __m128i first = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, -1, -1, -1, -1);
    int32_t j = 0;
    for (; j + 6 <= workWidth && 6 * static_cast<std::size_t>(j) + 32 <= sourceBytes; j += 4) {
        const unsigned char *from = row + 6 * static_cast<std::size_t>(j);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * static_cast<std::size_t>(j)),
                         _mm_or_si128(_mm_shuffle_epi8(a, first), _mm_shuffle_epi8(b, second)));
    }
    return j;
}
#endif

void PickColumns(const unsigned char *row, const SourceSample *columns, int32_t workWidth,
                 unsigned char *out, std::size_t sourceBytes)
{
    int32_t j = 0;
#if KEL_ANALYSIS_AVX2
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3");
    // every other source pixel from the first: work pixel j is source pixel 2j
    if (haveSsse3 && workWidth > 1 && columns[0].index == 0 && columns[workWidth - 1].index == 2 * (workWidth - 1) &&
        columns[1].index == 2)
        j = PickEveryOther(row, sourceBytes, workWidth, out);
    out += 3 * static_cast<std::size_t>(j);
#endif
    for (; j < workWidth; ++j, out += 3) {
        const unsigned char *source = row + 3 * static_cast<std::size_t>(columns[j].index);
        if (j + 1 < workWidth && columns[j].next != columns[j].index) {
            std::memcpy(out, source, 4);
        } else {
            out[0] = source[0];
            out[1] = source[1];
            out[2] = source[2];
        }
    }
}

// Across: one work row from the blended source row.
void BlendColumns(const unsigned char *row, const SourceSample *columns, int32_t workWidth,
                  unsigned char *out)
{
    for (int32_t j = 0; j < workWidth; ++j, out += 3) {
        const unsigned char *left = row + 3 * static_cast<std::size_t>(columns[j].index);
        const unsigned char *right = row + 3 * static_cast<std::size_t>(columns[j].next);
        const int32_t fx = columns[j].frac;
        if (fx == 0) {
            out[0] = left[0];
            out[1] = left[1];
            out[2] = left[2];
            continue;
        }
        for (int k = 0; k < 3; ++k) out[k] = ClampByte(Blend(left[k], right[k], fx));
    }
}

// Y = (0.299 * b0 + 0.587 * b1) + 0.114 * b2 in doubles, rounded half up.
// Every term is at least 0 and the weights sum to 1, so Y lies in 0..255
// but for a rounding error far below 0.5: the limits to 0..255 never change
// trunc(Y + 0.5), and the vector code below leaves them to its saturating
// pack. It multiplies, adds and truncates exactly as here, lane by lane.
inline unsigned char GreyFromLuma(double y)
{
    if (y < 0.0) return 0;
    if (y > 255.0) return 255;
    return static_cast<unsigned char>(static_cast<int32_t>(y + 0.5));
}

inline unsigned char GreyOf(const unsigned char *p)
{
    return GreyFromLuma((0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2]);
}

// A row of a plane whose pixels are all border pixels: the first and last
// rows, and every row of a plane narrower than 3.
inline bool IsBorderRow(int32_t row, int32_t width, int32_t height)
{
    return row == 0 || row == height - 1 || width < 3 || height < 3;
}

// floor(v / 9) for 0 <= v <= 2295 (nine bytes) as (v * 58255) >> 19: with
// 9 * 58255 = 2^19 + 7 and v = 9 q + r (r <= 8), v * 58255 / 2^19 =
// q + (r + 7 v / 2^19) / 9, and r + 7 v / 2^19 <= 8.031 < 9.
constexpr uint32_t NinthFactor = 58255;
constexpr int NinthShift = 19;
constexpr bool NinthIsExact()
{
    for (uint32_t v = 0; v <= 9 * 255; ++v)
        if (((v * NinthFactor) >> NinthShift) != v / 9) return false;
    return true;
}
static_assert(NinthIsExact(), "multiply-shift must divide every box sum by 9 exactly");

// The portable kernels, one pixel at a time over [first, end). up, mid
// and down are three neighbouring rows; x - 1 and x + 1 are inside them.
void GreyPixels(const unsigned char *rgb, std::size_t first, std::size_t end, unsigned char *grey)
{
    for (std::size_t n = first; n < end; ++n) grey[n] = GreyOf(rgb + 3 * n);
}

void SmoothPixels(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                  std::size_t first, std::size_t end, unsigned char *out)
{
    for (std::size_t x = first; x < end; ++x) {
        const uint32_t sum = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x] + mid[x + 1] +
                             down[x - 1] + down[x] + down[x + 1];
        out[x] = static_cast<unsigned char>(sum / 9u);
    }
}

inline int32_t Diagonal(const unsigned char *up, const unsigned char *down, std::size_t x)
{
    return up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
}

inline int32_t Direct(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                      std::size_t x)
{
    return up[x] + down[x] + mid[x - 1] + mid[x + 1];
}

void MarkPixels(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                std::size_t first, std::size_t end, unsigned char *out)
{
    for (std::size_t x = first; x < end; ++x) {
        const int32_t response = 8 * mid[x] + Diagonal(up, down, x) - 3 * Direct(up, mid, down, x);
        out[x] = response >= MinResponse ? InkValue : 0;
    }
}

void ClearPixels(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                 std::size_t first, std::size_t end, unsigned char *out)
{
    for (std::size_t x = first; x < end; ++x)
        out[x] = Diagonal(up, down, x) != 3 * Direct(up, mid, down, x) ? mid[x] : 0;
}

#if KEL_ANALYSIS_SSE2
// Sixteen pixels at a time in 16-bit lanes. Every sum fits: a 3 x 3 box
// sum is at most 2295, the ink response lies in -3060..3060, and the
// lone-mark sums are at most 3060, all inside int16.
struct Lanes {
    __m128i lo, hi;  // pixels 0..7 and 8..15
};

inline Lanes Widen(const unsigned char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
}

inline Lanes Add(Lanes a, Lanes b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }
inline Lanes Sub(Lanes a, Lanes b) { return {_mm_sub_epi16(a.lo, b.lo), _mm_sub_epi16(a.hi, b.hi)}; }
inline Lanes Times3(Lanes a) { return Add(a, Add(a, a)); }

// 0xFF where the lane is set, as 16 bytes.
inline __m128i Narrow(Lanes mask) { return _mm_packs_epi16(mask.lo, mask.hi); }

inline void Store(unsigned char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Four pixels' grey values in int32 lanes; the three products and two sums
// in the order of GreyOf, then + 0.5 and truncation.
inline __m128i GreyOfFour(const unsigned char *p)
{
    const __m128d w0 = _mm_set1_pd(0.299), w1 = _mm_set1_pd(0.587), w2 = _mm_set1_pd(0.114);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i b0 = _mm_setr_epi32(p[0], p[3], p[6], p[9]);
    const __m128i b1 = _mm_setr_epi32(p[1], p[4], p[7], p[10]);
    const __m128i b2 = _mm_setr_epi32(p[2], p[5], p[8], p[11]);
    auto two = [&](__m128i c0, __m128i c1, __m128i c2) {
        const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(w0, _mm_cvtepi32_pd(c0)), _mm_mul_pd(w1, _mm_cvtepi32_pd(c1))),
                                     _mm_mul_pd(w2, _mm_cvtepi32_pd(c2)));
        return _mm_cvttpd_epi32(_mm_add_pd(y, half));
    };
    auto high = [](__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); };
    return _mm_unpacklo_epi64(two(b0, b1, b2), two(high(b0), high(b1), high(b2)));
}

std::size_t GreyVector(const unsigned char *rgb, std::size_t count, unsigned char *grey)
{
    std::size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        const __m128i words = _mm_packs_epi32(GreyOfFour(rgb + 3 * n), GreyOfFour(rgb + 3 * n + 12));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(grey + n), _mm_packus_epi16(words, words));
    }
    return n;
}

#if KEL_ANALYSIS_AVX2
// The same grey values eight pixels at a time: a byte shuffle puts each
// colour of four pixels in int32 lanes, and the four-lane products and
// sums are those of GreyOf (no fused multiply-add: the target adds AVX2
// only). It reads 28 bytes from pixel n, so it stops ten pixels short.
#define KEL_AVX2 __attribute__((target("avx2")))
KEL_AVX2 inline __m128i GreyOfFourAvx2(const unsigned char *p)
{
    const __m256d w0 = _mm256_set1_pd(0.299), w1 = _mm256_set1_pd(0.587), w2 = _mm256_set1_pd(0.114);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b0 = _mm_shuffle_epi8(v, _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1));
    const __m128i b1 = _mm_shuffle_epi8(v, _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1));
    const __m128i b2 = _mm_shuffle_epi8(v, _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
    const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, _mm256_cvtepi32_pd(b0)),
                                                  _mm256_mul_pd(w1, _mm256_cvtepi32_pd(b1))),
                                    _mm256_mul_pd(w2, _mm256_cvtepi32_pd(b2)));
    return _mm256_cvttpd_epi32(_mm256_add_pd(y, _mm256_set1_pd(0.5)));
}

KEL_AVX2 std::size_t GreyVectorAvx2(const unsigned char *rgb, std::size_t count, unsigned char *grey)
{
    std::size_t n = 0;
    for (; n + 10 <= count; n += 8) {
        const __m128i words = _mm_packs_epi32(GreyOfFourAvx2(rgb + 3 * n), GreyOfFourAvx2(rgb + 3 * n + 12));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(grey + n), _mm_packus_epi16(words, words));
    }
    return n;
}
#endif

// The three rows' bytes at x - 1, x and x + 1 for sixteen pixels from x.
struct Neighbourhood {
    Lanes upLeft, up, upRight, left, mid, right, downLeft, down, downRight;
    Neighbourhood(const unsigned char *u, const unsigned char *m, const unsigned char *d, std::size_t x)
        : upLeft(Widen(u + x - 1)), up(Widen(u + x)), upRight(Widen(u + x + 1)),
          left(Widen(m + x - 1)), mid(Widen(m + x)), right(Widen(m + x + 1)),
          downLeft(Widen(d + x - 1)), down(Widen(d + x)), downRight(Widen(d + x + 1)) {}
    Lanes Diagonal() const { return Add(Add(upLeft, upRight), Add(downLeft, downRight)); }
    Lanes Direct() const { return Add(Add(up, down), Add(left, right)); }
};

// Vector kernels over x = 1 .. while x + 16 < width (each reads x - 1 to
// x + 16); they return where the portable kernel takes over.
std::size_t SmoothVector(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                         std::size_t width, unsigned char *out)
{
    const __m128i factor = _mm_set1_epi16(static_cast<short>(NinthFactor));  // 58255 as unsigned lanes
    std::size_t x = 1;
    for (; x + 16 < width; x += 16) {
        const Neighbourhood n(up, mid, down, x);
        const Lanes sum = Add(Add(n.Diagonal(), n.Direct()), n.mid);
        const __m128i lo = _mm_srli_epi16(_mm_mulhi_epu16(sum.lo, factor), NinthShift - 16);
        const __m128i hi = _mm_srli_epi16(_mm_mulhi_epu16(sum.hi, factor), NinthShift - 16);
        Store(out + x, _mm_packus_epi16(lo, hi));
    }
    return x;
}

std::size_t MarkVector(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                       std::size_t width, unsigned char *out)
{
    const __m128i below = _mm_set1_epi16(MinResponse - 1);
    const __m128i ink = _mm_set1_epi8(static_cast<char>(InkValue));
    std::size_t x = 1;
    for (; x + 16 < width; x += 16) {
        const Neighbourhood n(up, mid, down, x);
        const Lanes eight = {_mm_slli_epi16(n.mid.lo, 3), _mm_slli_epi16(n.mid.hi, 3)};
        const Lanes response = Sub(Add(eight, n.Diagonal()), Times3(n.Direct()));
        const Lanes marked = {_mm_cmpgt_epi16(response.lo, below), _mm_cmpgt_epi16(response.hi, below)};
        Store(out + x, _mm_and_si128(Narrow(marked), ink));
    }
    return x;
}

std::size_t ClearVector(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
                        std::size_t width, unsigned char *out)
{
    std::size_t x = 1;
    for (; x + 16 < width; x += 16) {
        const Neighbourhood n(up, mid, down, x);
        const Lanes diagonal = n.Diagonal(), direct3 = Times3(n.Direct());
        const Lanes lone = {_mm_cmpeq_epi16(diagonal.lo, direct3.lo), _mm_cmpeq_epi16(diagonal.hi, direct3.hi)};
        Store(out + x, _mm_andnot_si128(Narrow(lone), _mm_loadu_si128(reinterpret_cast<const __m128i *>(mid + x))));
    }
    return x;
}
#else
std::size_t GreyVector(const unsigned char *, std::size_t, unsigned char *) { return 0; }
std::size_t SmoothVector(const unsigned char *, const unsigned char *, const unsigned char *, std::size_t,
                         unsigned char *) { return 1; }
std::size_t MarkVector(const unsigned char *, const unsigned char *, const unsigned char *, std::size_t,
                       unsigned char *) { return 1; }
std::size_t ClearVector(const unsigned char *, const unsigned char *, const unsigned char *, std::size_t,
                        unsigned char *) { return 1; }
#endif

// The row kernels: vector code over most of the row, the portable one for
// the rest. SmoothRow, MarkRow and ClearRow take an interior row (width of
// at least 3) and set its two border pixels too.
void GreyRow(const unsigned char *rgb, std::size_t count, unsigned char *grey)
{
#if KEL_ANALYSIS_AVX2
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (haveAvx2) {
        GreyPixels(rgb, GreyVectorAvx2(rgb, count, grey), count, grey);
        return;
    }
#endif
    GreyPixels(rgb, GreyVector(rgb, count, grey), count, grey);
}

void SmoothRow(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
               std::size_t width, unsigned char *out)
{
    out[0] = mid[0];
    SmoothPixels(up, mid, down, SmoothVector(up, mid, down, width, out), width - 1, out);
    out[width - 1] = mid[width - 1];
}

void MarkRow(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
             std::size_t width, unsigned char *out)
{
    out[0] = 0;
    MarkPixels(up, mid, down, MarkVector(up, mid, down, width, out), width - 1, out);
    out[width - 1] = 0;
}

void ClearRow(const unsigned char *up, const unsigned char *mid, const unsigned char *down,
              std::size_t width, unsigned char *out)
{
    out[0] = 0;
    ClearPixels(up, mid, down, ClearVector(up, mid, down, width, out), width - 1, out);
    out[width - 1] = 0;
}

}  // namespace

void PlaceSamples(int32_t count, int32_t step, int32_t sourceLength, SourceSample *samples)
{
    int64_t position = 0;
    for (int32_t n = 0; n < count; ++n, position += step) {
        const int64_t index = position >> FracBits;
        samples[n].index = index;
        samples[n].next = index + 1 < sourceLength ? index + 1 : index;
        samples[n].frac = static_cast<int32_t>(position & (One - 1));
    }
}

bool ComputeWorkScale(int32_t width, int32_t height, int32_t dpi, WorkScale *scale)
{
    *scale = WorkScale{};
    if (dpi <= 0 || width < 0 || height < 0) return false;
    const float q = static_cast<float>(WorkDpi / dpi);
    const double exactStep = 4096.0 / static_cast<double>(q);
    if (!(exactStep >= 1.0 && exactStep < Int32Limit)) return false;
    const int32_t step = static_cast<int32_t>(exactStep);
    const double factor = 4096.0 / step;
    const double w = width * factor;
    const double h = height * factor;
    if (!(w < Int32Limit && h < Int32Limit)) return false;
    const int32_t workWidth = static_cast<int32_t>(w);
    const int32_t workHeight = static_cast<int32_t>(h);
    if (3 * static_cast<int64_t>(workWidth) * workHeight > std::numeric_limits<int32_t>::max())
        return false;
    *scale = WorkScale{step, factor, workWidth, workHeight};
    return true;
}

void ResamplePage(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi,
                  unsigned char *resampled)
{
    WorkScale ws;
    if (!ComputeWorkScale(width, height, dpi, &ws) || ws.workWidth == 0 || ws.workHeight == 0) return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    ZeroBuffer<SourceSample> columns(ws.workWidth);
    ZeroBuffer<SourceSample> rows(ws.workHeight);
    ZeroBuffer<unsigned char> blended(rowBytes);
    PlaceSamples(ws.workWidth, ws.step, width, columns.get());
    PlaceSamples(ws.workHeight, ws.step, height, rows.get());
    unsigned char *out = resampled;
    for (int32_t i = 0; i < ws.workHeight; ++i, out += static_cast<std::size_t>(ws.workWidth) * 3) {
        const unsigned char *upper = pixels + static_cast<std::size_t>(rows[i].index) * rowBytes;
        const unsigned char *lower = pixels + static_cast<std::size_t>(rows[i].next) * rowBytes;
        const unsigned char *row = BlendRows(upper, lower, rows[i].frac, rowBytes, blended.get());
        if (ws.step % One == 0)
            PickColumns(row, columns.get(), ws.workWidth, out, rowBytes);
        else
            BlendColumns(row, columns.get(), ws.workWidth, out);
    }
}

void ConvertToGrey(const unsigned char *rgb, int32_t width, int32_t height, unsigned char *grey)
{
    const std::size_t count = static_cast<std::size_t>(width < 0 ? 0 : width) * (height < 0 ? 0 : height);
    GreyRow(rgb, count, grey);
}

void SmoothBox3x3(const unsigned char *grey, int32_t width, int32_t height, unsigned char *smooth)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    for (int32_t i = 0; i < height; ++i) {
        const unsigned char *mid = grey + i * w;
        if (IsBorderRow(i, width, height))
            std::memcpy(smooth + i * w, mid, w);
        else
            SmoothRow(mid - w, mid, mid + w, w, smooth + i * w);
    }
}

void MarkInk(const unsigned char *smooth, int32_t width, int32_t height, unsigned char *marks)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    for (int32_t i = 0; i < height; ++i) {
        const unsigned char *mid = smooth + i * w;
        if (IsBorderRow(i, width, height))
            std::memset(marks + i * w, 0, w);
        else
            MarkRow(mid - w, mid, mid + w, w, marks + i * w);
    }
}

void ClearLoneMarks(const unsigned char *marks, int32_t width, int32_t height, unsigned char *raster)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    for (int32_t i = 0; i < height; ++i) {
        const unsigned char *mid = marks + i * w;
        if (IsBorderRow(i, width, height))
            std::memset(raster + i * w, 0, w);
        else
            ClearRow(mid - w, mid, mid + w, w, raster + i * w);
    }
}

// The four stages row by row, each a few rows behind the one before: at
// turn t grey row t is converted, smooth row t - 1, mark row t - 2 and
// raster row t - 3 follow. Each stage reads the rows just above and below
// its own, so three rows of each plane suffice (slot = row mod 3): the slot
// a stage overwrites held a row three back, which nothing reads any more.
// Every row gets exactly the values of the whole-plane functions above.
void BuildWorkRaster(const unsigned char *resampled, int32_t workWidth, int32_t workHeight,
                     unsigned char *raster)
{
    if (workWidth <= 0 || workHeight <= 0) return;
    const std::size_t w = static_cast<std::size_t>(workWidth);
    ZeroBuffer<unsigned char> rows(9 * w);
    unsigned char *grey = rows.get(), *smooth = grey + 3 * w, *marks = smooth + 3 * w;
    auto slot = [w](unsigned char *plane, int32_t row) { return plane + (row % 3) * w; };
    for (int32_t t = 0; t < workHeight + 3; ++t) {
        if (t < workHeight) GreyRow(resampled + 3 * w * t, w, slot(grey, t));
        const int32_t s = t - 1, m = t - 2, r = t - 3;
        if (s >= 0 && s < workHeight) {
            if (IsBorderRow(s, workWidth, workHeight))
                std::memcpy(slot(smooth, s), slot(grey, s), w);
            else
                SmoothRow(slot(grey, s - 1), slot(grey, s), slot(grey, s + 1), w, slot(smooth, s));
        }
        if (m >= 0 && m < workHeight) {
            if (IsBorderRow(m, workWidth, workHeight))
                std::memset(slot(marks, m), 0, w);
            else
                MarkRow(slot(smooth, m - 1), slot(smooth, m), slot(smooth, m + 1), w, slot(marks, m));
        }
        if (r >= 0 && r < workHeight) {
            unsigned char *out = raster + r * w;
            if (IsBorderRow(r, workWidth, workHeight))
                std::memset(out, 0, w);
            else
                ClearRow(slot(marks, r - 1), slot(marks, r), slot(marks, r + 1), w, out);
        }
    }
}

}  // namespace analysis
