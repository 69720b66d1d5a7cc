// PageFinish.cpp - the tool's finishing of a corrected page.
// Method: the skew's whole quarter turns (a Deskew answer near -90 turns the
//   page as well) are split from its rest; a rest below the threshold is not
//   applied, so a page corrected once is left as it is when it comes again.
//   New area is found geometrically: an output pixel whose centre maps back
//   (by the inverse turn about the page centres, as the bitmap library
//   turns) outside the input page is new. The automatic fill is the
//   brightest grey that covers at least FrequentShare of a border band of
//   the input, as the mean colour of the pixels of that grey.
// Units: degrees, clockwise as displayed; pixels.
#include "tools/PageFinish.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tool {
namespace {

const double BorderShare = 0.03;    // of each side: the band the background is read from
const double FrequentShare = 0.02;  // of the band's pixels: a grey this common is paper, not stray dots
const int GreyBins = 64;

// The skew split into whole quarter turns and a rest in (-45, 45].
double QuarterPart(double skew) { return 90.0 * std::round(skew / 90.0); }

bool IsQuarterTurn(double angle) { return std::fmod(angle, 90.0) == 0.0; }

inline int Luma(const unsigned char *p) { return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000; }

void AutomaticFill(const BitmapBuffer *input, unsigned char rgb[3])
{
    int w = input->Width(), h = input->Height();
    int bandX = std::max(1, static_cast<int>(w * BorderShare)), bandY = std::max(1, static_cast<int>(h * BorderShare));
    long counts[GreyBins] = {};
    long sums[GreyBins][3] = {};
    long total = 0;
    for (int y = 0; y < h; y++) {
        const unsigned char *row = input->Pixels() + input->RowBytes() * std::size_t(y);
        bool bandRow = y < bandY || y >= h - bandY;
        for (int x = 0; x < w; x++) {
            if (!bandRow && x >= bandX && x < w - bandX) x = w - bandX;
            const unsigned char *p = row + 3 * std::size_t(x);
            int bin = Luma(p) * GreyBins / 256;
            counts[bin]++;
            for (int c = 0; c < 3; c++) sums[bin][c] += p[c];
            total++;
        }
    }
    for (int bin = GreyBins - 1; bin >= 0; bin--) {
        if (counts[bin] == 0 || counts[bin] < FrequentShare * static_cast<double>(total)) continue;
        for (int c = 0; c < 3; c++) rgb[c] = static_cast<unsigned char>((sums[bin][c] + counts[bin] / 2) / counts[bin]);
        return;
    }
}

// Paints the pixels of page that lie outside input turned by angle.
void PaintNewArea(BitmapBuffer *page, const BitmapBuffer *input, double angle, const unsigned char rgb[3])
{
    double radians = angle * (3.14159265358979323846 / 180.0);
    double cosine = std::cos(radians), sine = std::sin(radians);
    double outX = page->Width() * 0.5, outY = page->Height() * 0.5;
    double inX = input->Width() * 0.5 - 0.5, inY = input->Height() * 0.5 - 0.5;
    double lastX = input->Width() - 0.5, lastY = input->Height() - 0.5;
    for (int y = 0; y < page->Height(); y++) {
        unsigned char *row = page->Pixels() + page->RowBytes() * std::size_t(y);
        double dy = y + 0.5 - outY;
        for (int x = 0; x < page->Width(); x++) {
            double dx = x + 0.5 - outX;
            double u = cosine * dx + sine * dy + inX, v = -sine * dx + cosine * dy + inY;
            if (u >= -0.5 && u <= lastX && v >= -0.5 && v <= lastY) continue;
            std::memcpy(row + 3 * std::size_t(x), rgb, 3);
        }
    }
}

// A new bitmap of width x height: page centred on the fill colour.
BitmapBuffer *FitToSize(const BitmapBuffer *page, int width, int height, const unsigned char rgb[3])
{
    BitmapBuffer *fitted = BitmapBuffer::Create(width, height, page->Resolution());
    if (fitted == nullptr) return nullptr;
    for (int y = 0; y < height; y++) {
        unsigned char *row = fitted->Pixels() + fitted->RowBytes() * std::size_t(y);
        for (int x = 0; x < width; x++) std::memcpy(row + 3 * std::size_t(x), rgb, 3);
    }
    int offsetX = (page->Width() - width) / 2, offsetY = (page->Height() - height) / 2;
    for (int y = 0; y < height; y++) {
        int sy = y + offsetY;
        if (sy < 0 || sy >= page->Height()) continue;
        int firstX = std::max(0, -offsetX), endX = std::min(width, page->Width() - offsetX);
        if (endX <= firstX) continue;
        std::memcpy(fitted->Pixels() + fitted->RowBytes() * std::size_t(y) + 3 * std::size_t(firstX),
                    page->Pixels() + page->RowBytes() * std::size_t(sy) + 3 * std::size_t(firstX + offsetX),
                    3 * std::size_t(endX - firstX));
    }
    return fitted;
}

bool OutOfMemory(std::string *error)
{
    *error = "not enough memory to finish the page";
    return false;
}

}  // namespace

bool ParseFill(const std::string &text, FillChoice *fill)
{
    *fill = FillChoice{};
    if (strcasecmp(text.c_str(), "white") == 0) return true;
    if (strcasecmp(text.c_str(), "auto") == 0) {
        fill->automatic = true;
        return true;
    }
    if (text.size() != 7 || text[0] != '#') return false;
    for (int c = 0; c < 3; c++) {
        char digits[3] = {text[1 + 2 * c], text[2 + 2 * c], '\0'};
        char *end = nullptr;
        long value = std::strtol(digits, &end, 16);
        if (end != digits + 2 || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return false;
        fill->rgb[c] = static_cast<unsigned char>(value);
    }
    return true;
}

bool FinishPage(const BitmapBuffer *input, const BitmapBuffer *copy, const PageJob &job, const PageOutcome &outcome,
                FinishedPage *page, std::string *error)
{
    page->own.reset();
    page->bitmap = copy;
    double turn = outcome.hasTurn ? outcome.turn : 0.0;
    double skew = outcome.hasSkew ? outcome.skew : 0.0;
    double rest = skew - QuarterPart(skew);
    // a rest of exactly 0 needs nothing and is not reported as held back
    // (--plugin-only writes the plug-in's own copy, as a host gets it)
    double threshold = job.pluginOnly ? 0.0 : job.minSkewDegrees;
    page->skewApplied = outcome.hasSkew && (rest == 0.0 || std::fabs(rest) >= threshold);
    page->angleDegrees = page->skewApplied ? turn + skew : turn + QuarterPart(skew);
    if (!page->skewApplied && rest != 0.0) {
        page->own.reset(bbTransformations::CreateRotated(input, page->angleDegrees, nullptr));
        if (!page->own) return OutOfMemory(error);
        page->bitmap = page->own.get();
    }
    FillChoice fill;
    ParseFill(job.fill, &fill);
    if (fill.automatic) AutomaticFill(input, fill.rgb);
    bool white = fill.rgb[0] == 255 && fill.rgb[1] == 255 && fill.rgb[2] == 255;
    if (!white && !IsQuarterTurn(page->angleDegrees)) {
        if (!page->own) {
            page->own.reset(BitmapBuffer::Create(copy->Width(), copy->Height(), copy->Resolution()));
            if (!page->own) return OutOfMemory(error);
            std::memcpy(page->own->Pixels(), copy->Pixels(), copy->RowBytes() * std::size_t(copy->Height()));
            page->bitmap = page->own.get();
        }
        PaintNewArea(page->own.get(), input, page->angleDegrees, fill.rgb);
    }
    if (job.keepSize) {
        bool across = std::fmod(std::fabs(std::round(page->angleDegrees / 90.0)), 2.0) == 1.0;
        int width = across ? input->Height() : input->Width(), height = across ? input->Width() : input->Height();
        if (page->bitmap->Width() != width || page->bitmap->Height() != height) {
            BitmapBuffer *fitted = FitToSize(page->bitmap, width, height, fill.rgb);
            if (fitted == nullptr) return OutOfMemory(error);
            page->own.reset(fitted);
            page->bitmap = fitted;
        }
    }
    return true;
}

}  // namespace tool
