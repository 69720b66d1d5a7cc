// PageText.cpp - one line of text through libvips' text operation.
//   TextRenderer::Render, RenderJustified, EstimateWidth
// Method: libvips crops a rendered text to its ink, so the baseline of a line
// is not known from the image alone. Each line is therefore rendered behind
// a lower-case 'x' and two spaces: the rows of that 'x' are the x-height band
// of the line (top of the x to the baseline), and the columns after the gap
// that follows it are the text itself.
// Widths for line breaking come from a table of advances, measured once per
// font, size and resolution by rendering each character eight times between
// two x's.
// Units: pixels at the renderer's resolution; letter spacing in 1/1024 pt.
#include "tests/support/PageText.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace pagegen {
namespace {

const char *const Prefix = "x  ";      // the reference 'x' and its gap
const unsigned char CoreInk = 128;     // mask value that counts as solid ink
const int AdvanceRepeats = 8;          // copies of a character when measuring its advance

}  // namespace

void StartVips()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = VIPS_INIT("kel_pagegen") == 0; });
    if (!started) throw std::runtime_error("libvips could not start: " + std::string(vips_error_buffer()));
}

namespace {

std::string EscapeMarkup(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The markup for text, each space widened by letterSpacing when it is not 0.
std::string LineMarkup(const std::string &text, int letterSpacing)
{
    std::string markup = Prefix;
    const std::string escaped = EscapeMarkup(text);
    if (letterSpacing == 0) return markup + escaped;
    const std::string wide = "<span letter_spacing=\"" + std::to_string(letterSpacing) + "\"> </span>";
    for (char c : escaped) {
        if (c == ' ') markup += wide;
        else markup += c;
    }
    return markup;
}

bool ColumnHasInk(const RenderedLine &line, int x, int rowFirst, int rowLast, unsigned char level)
{
    for (int y = rowFirst; y <= rowLast; ++y)
        if (line.mask[static_cast<size_t>(y) * line.width + x] >= level) return true;
    return false;
}

// Finds the reference 'x', the start of the text and the ink extents.
void LocateParts(RenderedLine *line)
{
    const int last = line->height - 1;
    int x = 0;
    while (x < line->width && !ColumnHasInk(*line, x, 0, last, 1)) ++x;
    const int prefixStart = x;
    while (x < line->width && ColumnHasInk(*line, x, 0, last, 1)) ++x;
    const int prefixEnd = x;  // first blank column after the 'x'
    while (x < line->width && !ColumnHasInk(*line, x, 0, last, 1)) ++x;
    if (prefixEnd == prefixStart || x >= line->width) throw std::runtime_error("text rendered without visible ink");
    line->textStart = x;
    line->inkEnd = line->width - 1;
    while (!ColumnHasInk(*line, line->inkEnd, 0, last, 1)) --line->inkEnd;
    line->xTop = line->height;
    line->xBottom = -1;
    for (int y = 0; y < line->height; ++y) {
        for (int px = prefixStart; px < prefixEnd; ++px) {
            if (line->mask[static_cast<size_t>(y) * line->width + px] < CoreInk) continue;
            line->xTop = std::min(line->xTop, y);
            line->xBottom = std::max(line->xBottom, y);
        }
    }
    if (line->xBottom < line->xTop) throw std::runtime_error("font too small to render a solid x-height");
    line->coreStart = line->textStart;
    while (line->coreStart < line->width && !ColumnHasInk(*line, line->coreStart, line->xTop, line->xBottom, CoreInk))
        ++line->coreStart;
    line->coreEnd = line->inkEnd;
    while (line->coreEnd > line->coreStart && !ColumnHasInk(*line, line->coreEnd, line->xTop, line->xBottom, CoreInk))
        --line->coreEnd;
    if (line->coreStart >= line->width) line->coreStart = line->coreEnd = line->textStart;
}

// Renders markup to an ink mask. Throws on a renderer failure.
RenderedLine RenderMarkup(const std::string &markup, const std::string &description, int dpi)
{
    RenderedLine line;
    try {
        vips::VImage image = vips::VImage::text(
            markup.c_str(), vips::VImage::option()->set("font", description.c_str())->set("dpi", dpi));
        if (image.bands() != 1 || image.format() != VIPS_FORMAT_UCHAR) image = image.extract_band(0).cast(VIPS_FORMAT_UCHAR);
        line.width = image.width();
        line.height = image.height();
        size_t size = 0;
        void *memory = image.write_to_memory(&size);
        const unsigned char *bytes = static_cast<const unsigned char *>(memory);
        line.mask.assign(bytes, bytes + size);
        g_free(memory);
    } catch (const vips::VError &error) {
        throw std::runtime_error(std::string("text rendering failed: ") + error.what());
    }
    if (line.mask.size() != static_cast<size_t>(line.width) * line.height)
        throw std::runtime_error("text rendering returned a malformed image");
    return line;
}

int InkWidthOf(const std::string &markup, const std::string &description, int dpi)
{
    return RenderMarkup(markup, description, dpi).width;  // cropped to its ink
}

// Advance per ASCII code, measured once per font description and resolution.
std::vector<double> MeasureAdvances(const std::string &description, int dpi)
{
    static std::mutex lock;
    static std::map<std::string, std::vector<double>> cache;
    const std::string key = description + "@" + std::to_string(dpi);
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    const int pair = InkWidthOf("xx", description, dpi);
    std::vector<double> advances(128, 0.0);
    for (int c = 32; c < 127; ++c) {
        if (c == '&' || c == '<' || c == '>') continue;
        const std::string markup = "x" + std::string(AdvanceRepeats, static_cast<char>(c)) + "x";
        advances[c] = (InkWidthOf(markup, description, dpi) - pair) / static_cast<double>(AdvanceRepeats);
    }
    cache.emplace(key, advances);
    return advances;
}

}  // namespace

TextRenderer::TextRenderer(const std::string &family, double points, int dpi) : points_(points), dpi_(dpi)
{
    StartVips();
    std::ostringstream description;
    description.imbue(std::locale::classic());
    description << family << ' ' << points;
    description_ = description.str();
    advances_ = MeasureAdvances(description_, dpi_);
}

RenderedLine TextRenderer::Render(const std::string &text, int letterSpacing) const
{
    RenderedLine line = RenderMarkup(LineMarkup(text, letterSpacing), description_, dpi_);
    LocateParts(&line);
    return line;
}

double TextRenderer::EstimateWidth(const std::string &text) const
{
    double width = 0.0;
    for (unsigned char c : text) width += c < advances_.size() ? advances_[c] : EmPixels() / 2.0;
    return width;
}

RenderedLine TextRenderer::RenderJustified(const std::string &text, int targetWidth) const
{
    RenderedLine natural = Render(text);
    const long gaps = std::count(text.begin(), text.end(), ' ');
    if (gaps == 0 || natural.InkWidth() >= targetWidth) return natural;
    // widen the spaces by the missing width, then correct by the secant
    // through the last two tries: Pango snaps glyphs to whole pixels
    const double unitsPerPixel = 72.0 * 1024.0 / dpi_;
    double spacing = (targetWidth - natural.InkWidth()) * unitsPerPixel / gaps;
    RenderedLine best = natural;
    double lastSpacing = 0.0;
    int lastWidth = natural.InkWidth();
    for (int attempt = 0; attempt < 4; ++attempt) {
        RenderedLine line = Render(text, static_cast<int>(std::lround(spacing)));
        if (std::abs(line.InkWidth() - targetWidth) < std::abs(best.InkWidth() - targetWidth)) best = line;
        if (line.InkWidth() == targetWidth || line.InkWidth() == lastWidth) break;
        const double slope = (line.InkWidth() - lastWidth) / (spacing - lastSpacing);
        lastSpacing = spacing;
        lastWidth = line.InkWidth();
        spacing += (targetWidth - line.InkWidth()) / slope;
    }
    return best;
}

}  // namespace pagegen
