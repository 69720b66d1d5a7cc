// PageRaster.cpp - skew, quarter turns and scanner noise on a grey canvas.
//   GreyCanvas SkewCanvas(const GreyCanvas &source, double angleDegrees)
//   GreyCanvas TurnCanvas(const GreyCanvas &source, int turns)
//   void AddScanNoise(GreyCanvas *canvas, double strength, int dpi, std::uint64_t seed)
//   PagePoint SkewPoint(...), PagePoint TurnPoint(...)
// Method: the skew maps each output pixel back into the source and samples it
// bilinearly, paper (255) outside; the point functions apply the same forward
// maps, so the truth of a line lands exactly where its ink went.
// Coordinates: pixel centres at whole numbers; the centre of a page is
// ((width - 1) / 2, (height - 1) / 2). With row 0 at the top, a turn
// counter-clockwise by a moves (dx, dy) from the centre to
// (dx cos a + dy sin a, -dx sin a + dy cos a): the right end of a level line
// rises.
#include "tests/support/PageRaster.h"

#include "tests/support/PageWords.h"

#include <algorithm>
#include <cmath>

namespace pagegen {
namespace {

const double Pi = 3.14159265358979323846;

// Bilinear sample with paper outside the canvas.
unsigned char SampleBilinear(const GreyCanvas &source, double x, double y)
{
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    if (fx0 < -1.0 || fy0 < -1.0 || fx0 >= source.width || fy0 >= source.height) return 255;
    const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
    double p00 = 255.0, p10 = 255.0, p01 = 255.0, p11 = 255.0;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < source.width && y0 + 1 < source.height) {
        const unsigned char *row = source.pixels.data() + static_cast<size_t>(y0) * source.width + x0;
        if ((row[0] & row[1] & row[source.width] & row[source.width + 1]) == 255) return 255;  // plain paper
        p00 = row[0]; p10 = row[1]; p01 = row[source.width]; p11 = row[source.width + 1];
    } else {
        auto at = [&source](int px, int py) -> double {
            if (px < 0 || py < 0 || px >= source.width || py >= source.height) return 255.0;
            return source.pixels[static_cast<size_t>(py) * source.width + px];
        };
        p00 = at(x0, y0); p10 = at(x0 + 1, y0); p01 = at(x0, y0 + 1); p11 = at(x0 + 1, y0 + 1);
    }
    const double fx = x - fx0, fy = y - fy0;
    const double top = p00 * (1.0 - fx) + p10 * fx;
    const double bottom = p01 * (1.0 - fx) + p11 * fx;
    const double value = top * (1.0 - fy) + bottom * fy;
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// A dark round dot of the given radius centred at (cx, cy).
void DrawSpeckle(GreyCanvas *canvas, double cx, double cy, double radius, unsigned char value)
{
    const int x0 = std::max(0, static_cast<int>(cx - radius));
    const int x1 = std::min(canvas->width - 1, static_cast<int>(cx + radius + 1.0));
    const int y0 = std::max(0, static_cast<int>(cy - radius));
    const int y1 = std::min(canvas->height - 1, static_cast<int>(cy + radius + 1.0));
    for (int y = y0; y <= y1; ++y) {
        unsigned char *row = canvas->Row(y);
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= radius * radius) row[x] = std::min(row[x], value);
        }
    }
}

}  // namespace

PagePoint SkewPoint(PagePoint p, int width, int height, double angleDegrees)
{
    const double radians = angleDegrees * Pi / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double dx = p.x - cx, dy = p.y - cy;
    return {cx + (dx * c + dy * s), cy + (dy * c - dx * s)};
}

GreyCanvas SkewCanvas(const GreyCanvas &source, double angleDegrees)
{
    GreyCanvas result(source.width, source.height);
    const double radians = angleDegrees * Pi / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    const double cx = (source.width - 1) / 2.0, cy = (source.height - 1) / 2.0;
    for (int y = 0; y < result.height; ++y) {
        unsigned char *row = result.Row(y);
        const double dy = y - cy;
        for (int x = 0; x < result.width; ++x) {
            const double dx = x - cx;
            // the inverse of SkewPoint: turn clockwise by the same angle
            const double sx = cx + (dx * c - dy * s);
            const double sy = cy + (dx * s + dy * c);
            row[x] = SampleBilinear(source, sx, sy);
        }
    }
    return result;
}

PagePoint TurnPoint(PagePoint p, int width, int height, int turns)
{
    for (int i = 0; i < turns; ++i) {
        p = {(height - 1) - p.y, p.x};  // one quarter turn clockwise
        std::swap(width, height);
    }
    return p;
}

GreyCanvas TurnCanvas(const GreyCanvas &source, int turns)
{
    const bool swaps = turns % 2 == 1;
    GreyCanvas result(swaps ? source.height : source.width, swaps ? source.width : source.height);
    const int w = source.width, h = source.height;
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = source.pixels.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            switch (turns) {
            case 1: tx = h - 1 - y; ty = x; break;
            case 2: tx = w - 1 - x; ty = h - 1 - y; break;
            case 3: tx = y; ty = w - 1 - x; break;
            default: break;
            }
            result.pixels[static_cast<size_t>(ty) * result.width + tx] = row[x];
        }
    }
    return result;
}

void AddScanNoise(GreyCanvas *canvas, double strength, int dpi, std::uint64_t seed)
{
    if (strength <= 0.0) return;
    SplitMix random(seed);
    // speckles: about four per square inch at full strength, 1 to 3 pixels
    // across at 300 dpi
    const double squareInches = static_cast<double>(canvas->width) * canvas->height / (static_cast<double>(dpi) * dpi);
    const int speckles = static_cast<int>(strength * 4.0 * squareInches);
    for (int i = 0; i < speckles; ++i) {
        const double cx = random.Unit() * canvas->width, cy = random.Unit() * canvas->height;
        const double radius = (0.5 + random.Unit()) * dpi / 300.0;
        DrawSpeckle(canvas, cx, cy, radius, static_cast<unsigned char>(random.Between(0, 110)));
    }
    // grain: a uniform offset of up to 8 grey levels at full strength
    const int amplitude = static_cast<int>(std::lround(8.0 * strength));
    if (amplitude == 0) return;
    for (unsigned char &pixel : canvas->pixels) {
        const int value = pixel + random.Between(-amplitude, amplitude);
        pixel = static_cast<unsigned char>(std::clamp(value, 0, 255));
    }
}

}  // namespace pagegen
