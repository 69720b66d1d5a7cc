// RasterReference.cpp - see RasterReference.h. Deliberately slow and plain:
// one formula per line, sines and cosines looked up as the normal form
// gives them, every table in its natural layout.
#include "tests/analysis_raster/RasterReference.h"

#include <cmath>
#include <random>

#include "analysis/ProjectionSkewSearch.h"

namespace reference {

// Positions are counted in 1/4096 of a source pixel: work pixel (j, i) sits at (j * step, i *
// step), where the quotient by 4096 picks the source pixel and the remainder is the weight of the
// next one. Both sizes are zeroed first, so a dpi of 0 or less leaves 0 x 0 with an empty result.
std::vector<unsigned char> Resample(const unsigned char *pixels, int32_t width, int32_t height,
                                    int32_t dpi, int32_t *workWidth, int32_t *workHeight)
{
    *workWidth = *workHeight = 0;
    if (dpi <= 0) return {};
    // The quotient has to pass through float because the step is truncated next. At 450 dpi the
    // float nearest 1/3 lies slightly above it, so 4096 / q falls just under 12288 and the step
    // becomes 12287; in double it would be 12288.
    const float q = static_cast<float>(150.0 / dpi);
    const int32_t step = static_cast<int32_t>(4096.0 / static_cast<double>(q));
    // Derived from the truncated step, not from q, so that size and step agree: the last sample,
    // (ww - 1) * step, still falls inside the source. At 200 dpi the step is 5461 and the scale
    // 0.7500458, not 0.75.
    const double scale = 4096.0 / step;
    const int32_t ww = static_cast<int32_t>(width * scale);
    const int32_t wh = static_cast<int32_t>(height * scale);
    std::vector<unsigned char> out(3 * static_cast<std::size_t>(ww) * wh);
    auto P = [&](int64_t x, int64_t y, int k) { return static_cast<int64_t>(pixels[(y * width + x) * 3 + k]); };
    for (int64_t i = 0; i < wh; ++i) {
        const int64_t sy = i * step;
        const int64_t y0 = sy / 4096, fy = sy % 4096;
        // The last row has no row below it and is blended with itself; columns do the same further
        // down.
        const int64_t y1 = y0 == height - 1 ? y0 : y0 + 1;
        for (int64_t j = 0; j < ww; ++j) {
            const int64_t sx = j * step;
            const int64_t x0 = sx / 4096, fx = sx % 4096;
            const int64_t x1 = x0 == width - 1 ? x0 : x0 + 1;
            for (int k = 0; k < 3; ++k) {
                // Blending goes down the columns first and then across, rounding half up after
                // each stage. Swapping or merging the stages can change a result by one. Halfway
                // between 0 and 255 gives (255 * 2048 + 2048) / 4096 = 128.
                const int64_t left = (P(x0, y0, k) * (4096 - fy) + P(x0, y1, k) * fy + 2048) / 4096;
                const int64_t right = (P(x1, y0, k) * (4096 - fy) + P(x1, y1, k) * fy + 2048) / 4096;
                int64_t value = (left * (4096 - fx) + right * fx + 2048) / 4096;
                // The weights add up to 4096, so a blend of bytes already lies in 0..255 and this
                // clamp changes nothing.
                value = value < 0 ? 0 : (value > 255 ? 255 : value);
                out[(i * ww + j) * 3 + k] = static_cast<unsigned char>(value);
            }
        }
    }
    *workWidth = ww;
    *workHeight = wh;
    return out;
}

// Each pass reads a finished plane and writes another, so no result depends on the scan order. The
// outer one-pixel frame gets no mark, which means a page under three pixels wide or high gives an
// all-zero raster.
std::vector<unsigned char> WorkRaster(const std::vector<unsigned char> &rgb, int32_t w, int32_t h)
{
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<int> grey(n), smooth(n), marks(n);
    std::vector<unsigned char> raster(n);
    for (std::size_t p = 0; p < n; ++p) {
        const double y = 0.299 * rgb[3 * p] + 0.587 * rgb[3 * p + 1] + 0.114 * rgb[3 * p + 2];
        grey[p] = y < 0 ? 0 : (y > 255 ? 255 : static_cast<int>(y + 0.5));
    }
    auto border = [&](int x, int y) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; };
    auto at = [&](const std::vector<int> &plane, int x, int y) { return plane[static_cast<std::size_t>(y) * w + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (border(x, y)) {
                smooth[y * w + x] = at(grey, x, y);
                continue;
            }
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += at(grey, x + dx, y + dy);
            // Integer division drops the fraction: one black pixel among eight white ones gives
            // 2040 / 9 = 226.
            smooth[y * w + x] = sum / 9;
        }
    auto diag = [&](const std::vector<int> &p, int x, int y) {
        return at(p, x - 1, y - 1) + at(p, x + 1, y - 1) + at(p, x - 1, y + 1) + at(p, x + 1, y + 1);
    };
    auto direct = [&](const std::vector<int> &p, int x, int y) {
        return at(p, x, y - 1) + at(p, x, y + 1) + at(p, x - 1, y) + at(p, x + 1, y);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (border(x, y)) continue;
            // The weights 8, 4 * 1 and 4 * -3 add up to 0, so flat areas give 0. Just outside a
            // long straight edge r equals the drop in the smoothed level, and on the dark side it
            // is negative, so marks fall on the light side.
            const int r = 8 * at(smooth, x, y) + diag(smooth, x, y) - 3 * direct(smooth, x, y);
            marks[y * w + x] = r >= 16 ? 200 : 0;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (border(x, y)) continue;
            // The test compares sums, it does not count neighbours: a mark goes when both sums are
            // 0, but also with one direct and three diagonal neighbours, 600 == 3 * 200. It reads
            // marks and writes raster, so one cleared mark cannot cause another to go.
            if (diag(marks, x, y) != 3 * direct(marks, x, y))
                raster[y * w + x] = static_cast<unsigned char>(at(marks, x, y));
        }
    return raster;
}

namespace {

// Distance of (x, y) along the normal for fine index k, which stands for (k - 450) / 10 degrees.
// The tables hold 0 to 45 degrees only, so negative angles use the same cosine and a negated sine.
// Along a line climbing to the right y falls as x grows, and r stays constant at a positive angle.
double Distance(int32_t x, int32_t y, int32_t k)
{
    const int32_t n = k - 450;
    if (n >= 0) return x * analysis::SinTable[n] + y * analysis::CosTable[n];
    return y * analysis::CosTable[-n] - x * analysis::SinTable[-n];
}

}  // namespace

std::vector<int32_t> ProjectionScores(const unsigned char *raster, int32_t width, int32_t height,
                                      std::vector<unsigned char> *markedDegrees)
{
    // 1.414 is just under the square root of 2, so a far corner near 45 degrees can lie beyond
    // reach; the tests on r and bin below drop such votes.
    const int32_t reach = static_cast<int32_t>((width > height ? width : height) * 1.414);
    const int32_t fineBins = 2 * reach;
    std::vector<int32_t> coarse(1000 * 90), fine(static_cast<std::size_t>(fineBins) * 900), scores(900);
    std::vector<unsigned char> marks(90);
    // Starting below zero matters: with no vote the maximum stays -1000, the zero cells fail v <=
    // max, and no degree or peak is picked.
    int32_t coarseMax = -1000, fineMax = -1000;
    // Only even rows and columns vote here, so ink lying wholly on odd rows marks no degree and is
    // not refined either.
    for (int32_t y = 0; y < height; y += 2)
        for (int32_t x = 0; x < width; x += 2) {
            if (raster[static_cast<std::size_t>(y) * width + x] != 200) continue;
            for (int32_t j = 0; j < 90; ++j) {
                const double r = Distance(x, y, 10 * j);
                if (!(r < reach)) continue;
                const int32_t bin = static_cast<int32_t>((r + reach) / (reach / 500.0) + 0.5);
                if (bin >= 1000) continue;
                const int32_t v = ++coarse[bin * 90 + j];
                if (v > coarseMax) coarseMax = v;
            }
        }
    for (int32_t j = 0; j < 90; ++j)
        for (int32_t b = 0; b < 1000; ++b) {
            const int32_t v = coarse[b * 90 + j];
            // A degree is kept when one of its bins reaches half the highest count: with a maximum
            // of 9 the limit is 4.5, so 5 votes pass and 4 do not.
            if (coarseMax * 50 / 100.0 <= v && v <= coarseMax) marks[j] = 255;
        }
    if (markedDegrees != nullptr) *markedDegrees = marks;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (raster[static_cast<std::size_t>(y) * width + x] != 200) continue;
            for (int32_t j = 0; j < 90; ++j) {
                if (marks[j] != 255) continue;
                for (int32_t m = 0; m < 10; ++m) {
                    const int32_t k = 10 * j + m;
                    const double r = Distance(x, y, k);
                    if (!(r < reach)) continue;
                    const int32_t bin = static_cast<int32_t>(r + (reach + 0.5));
                    if (bin >= fineBins) continue;
                    const int32_t v = ++fine[static_cast<std::size_t>(bin) * 900 + k];
                    if (v > fineMax) fineMax = v;
                }
            }
        }
    for (int32_t b = 0; b < fineBins; ++b)
        for (int32_t k = 0; k < 900; ++k) {
            const int32_t v = fine[static_cast<std::size_t>(b) * 900 + k];
            // Cells under 30 percent of the highest fine count are no candidates: with a maximum
            // of 10, at least 3 votes are needed.
            if (!(fineMax * 30 / 100.0 <= v && v <= fineMax)) continue;
            bool peak = true;
            // The window is lopsided, five cells back and four ahead in both directions, and is
            // cut at the table edges. Only a strictly larger neighbour rules a cell out, so equal
            // cells side by side all score.
            for (int32_t bb = b - 5; bb <= b + 4; ++bb)
                for (int32_t kk = k - 5; kk <= k + 4; ++kk) {
                    if (bb < 0 || bb > fineBins - 1 || kk < 0 || kk > 899) continue;
                    if (fine[static_cast<std::size_t>(bb) * 900 + kk] > v) peak = false;
                }
            if (peak) ++scores[k];
        }
    return scores;
}

double ProjectionSearch(const unsigned char *raster, int32_t width, int32_t height)
{
    const std::vector<int32_t> scores = ProjectionScores(raster, width, height);
    int32_t best = 0;
    // The strict comparison keeps the lowest index of a tie. Index 0 therefore means either equal
    // scores throughout or -45.0 ahead, and both are turned into 450, an angle of 0.0. Index 480
    // would give 3.0.
    for (int32_t k = 0; k < 900; ++k)
        if (scores[k] > scores[best]) best = k;
    if (best == 0) best = 450;
    return (best - 450) / 10.0;
}

// Each output pixel is mapped back to the upright page and asked whether a bar covers it, so
// turning leaves no holes. The same arguments give the same page, as the noise comes from a
// generator seeded by the caller.
std::vector<unsigned char> BarPage(int32_t width, int32_t height, double angleDegrees, unsigned seed)
{
    std::vector<unsigned char> rgb(3 * static_cast<std::size_t>(width) * height);
    std::mt19937 random(seed);
    const double pitch = height / 60.0 + 4;  // about 60 lines a page
    const double a = angleDegrees * 3.14159265358979 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    std::vector<int> wordEnds;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // page coordinates turned back into the upright page
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            const double u = c * dx - s * dy + width / 2.0;
            const double v = s * dx + c * dy + height / 2.0;
            const double line = v / pitch;
            const double inLine = line - std::floor(line);
            const bool margin = u < width * 0.1 || u > width * 0.9 || v < height * 0.08 || v > height * 0.92;
            const int word = static_cast<int>(u / (pitch * 3));
            const bool gap = (u - word * pitch * 3) > pitch * 2.4 || ((word * 7 + static_cast<int>(line) * 3) % 11 == 0);
            const bool ink = !margin && inLine > 0.25 && inLine < 0.6 && !gap;
            const int base = ink ? 30 : 235;
            // One draw per pixel, ink or paper, keeps the noise independent of the layout. Levels
            // run from 30 - 10 - 8 = 12 to 235 + 10 = 245, so the cast to a byte cannot wrap.
            const int noise = static_cast<int>(random() % 21) - 10;
            unsigned char *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(base + noise + (k == 2 ? -8 : 0));
        }
    return rgb;
}

}  // namespace reference
