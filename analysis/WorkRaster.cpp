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
//   row; BuildWorkRaster three planes and one row; all zero-filled, freed
//   before return.
#include "analysis/WorkRaster.h"

#include <cstddef>
#include <cstdint>
#include <limits>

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
// The products come from tables of the same products, so the sums are
// the ones the formula gives.
struct LumaTables {
    double w0[256], w1[256], w2[256];
    LumaTables()
    {
        for (int v = 0; v < 256; ++v) {
            w0[v] = 0.299 * v;
            w1[v] = 0.587 * v;
            w2[v] = 0.114 * v;
        }
    }
};

inline unsigned char GreyFromLuma(double y)
{
    if (y < 0.0) return 0;
    if (y > 255.0) return 255;
    return static_cast<unsigned char>(static_cast<int32_t>(y + 0.5));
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
        BlendColumns(row, columns.get(), ws.workWidth, out);
    }
}

void ConvertToGrey(const unsigned char *rgb, int32_t width, int32_t height, unsigned char *grey)
{
    static const LumaTables luma;
    const std::size_t count = static_cast<std::size_t>(width < 0 ? 0 : width) * (height < 0 ? 0 : height);
    for (std::size_t n = 0; n < count; ++n, rgb += 3)
        grey[n] = GreyFromLuma((luma.w0[rgb[0]] + luma.w1[rgb[1]]) + luma.w2[rgb[2]]);
}

void SmoothBox3x3(const unsigned char *grey, int32_t width, int32_t height, unsigned char *smooth)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    if (width < 3 || height < 3) {
        for (std::size_t n = 0; n < w * height; ++n) smooth[n] = grey[n];
        return;
    }
    for (std::size_t x = 0; x < w; ++x) smooth[x] = grey[x];
    ZeroBuffer<uint16_t> columnSums(w);
    uint16_t *sums = columnSums.get();
    for (int32_t i = 1; i < height - 1; ++i) {
        const unsigned char *up = grey + (i - 1) * w;
        const unsigned char *mid = up + w;
        const unsigned char *down = mid + w;
        unsigned char *out = smooth + i * w;
        for (std::size_t x = 0; x < w; ++x) sums[x] = static_cast<uint16_t>(up[x] + mid[x] + down[x]);
        out[0] = mid[0];
        for (std::size_t x = 1; x + 1 < w; ++x)
            out[x] = static_cast<unsigned char>((sums[x - 1] + sums[x] + sums[x + 1]) / 9u);
        out[w - 1] = mid[w - 1];
    }
    const std::size_t last = (height - 1) * w;
    for (std::size_t x = 0; x < w; ++x) smooth[last + x] = grey[last + x];
}

void MarkInk(const unsigned char *smooth, int32_t width, int32_t height, unsigned char *marks)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::size_t n = 0; n < w * height; ++n) marks[n] = 0;
    for (int32_t i = 1; i < height - 1; ++i) {
        const unsigned char *up = smooth + (i - 1) * w;
        const unsigned char *mid = up + w;
        const unsigned char *down = mid + w;
        unsigned char *out = marks + i * w;
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const int32_t diagonal = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
            const int32_t direct = up[x] + down[x] + mid[x - 1] + mid[x + 1];
            const int32_t response = 8 * mid[x] + diagonal - 3 * direct;
            out[x] = response >= MinResponse ? InkValue : 0;
        }
    }
}

void ClearLoneMarks(const unsigned char *marks, int32_t width, int32_t height, unsigned char *raster)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::size_t n = 0; n < w * height; ++n) raster[n] = 0;
    for (int32_t i = 1; i < height - 1; ++i) {
        const unsigned char *up = marks + (i - 1) * w;
        const unsigned char *mid = up + w;
        const unsigned char *down = mid + w;
        unsigned char *out = raster + i * w;
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const int32_t diagonal = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
            const int32_t direct = up[x] + down[x] + mid[x - 1] + mid[x + 1];
            out[x] = diagonal != 3 * direct ? mid[x] : 0;
        }
    }
}

void BuildWorkRaster(const unsigned char *resampled, int32_t workWidth, int32_t workHeight,
                     unsigned char *raster)
{
    if (workWidth <= 0 || workHeight <= 0) return;
    const std::size_t count = static_cast<std::size_t>(workWidth) * workHeight;
    ZeroBuffer<unsigned char> grey(count);
    ZeroBuffer<unsigned char> smooth(count);
    ZeroBuffer<unsigned char> marks(count);
    ConvertToGrey(resampled, workWidth, workHeight, grey.get());
    SmoothBox3x3(grey.get(), workWidth, workHeight, smooth.get());
    MarkInk(smooth.get(), workWidth, workHeight, marks.get());
    ClearLoneMarks(marks.get(), workWidth, workHeight, raster);
}

}  // namespace analysis
