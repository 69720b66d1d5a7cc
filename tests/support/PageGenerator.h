// PageGenerator.h - synthetic document pages with known text lines, for tests
// and benchmarks of the page analysis.
//   GeneratedPage GeneratePage(const PageSpec &pageSpec)
//   bool SavePage(const GeneratedPage &page, const std::string &path, SaveColour colour)
// A page is set in a real font (rendered by libvips through Pango), each text
// line on its own, so the true position of every line is known. The content
// may then be skewed, turned by quarter turns and given mild scanner noise;
// the truth follows every step and is given in final page pixels.
// Coordinates: x = column, y = row, pixel centres at whole numbers, row 0 at
// the top.
#pragma once

#include <string>
#include <vector>

namespace pagegen {

enum class Layout { Prose, TwoColumns, Table, Sparse };

struct PageSpec {
    Layout layout = Layout::Prose;
    int widthPx = 2480, heightPx = 3508;  // A4 at 300 dpi
    int dpi = 300;
    double skewDegrees = 0.0;  // content turned counter-clockwise by this (lines climb to the right when > 0)
    int quarterTurns = 0;      // then turned clockwise by this many quarter turns (0..3)
    double noise = 0.0;        // 0..1: mild scanner noise (speckle + grain); 0 = clean
    unsigned seed = 1;         // text and noise are deterministic for a seed
    bool justified = false;    // prose lines set flush at both margins
    std::string font = "DejaVu Serif";
    double fontPoints = 10.0;
};

// Ends of a text line's x-height middle in final page pixels; start is where
// reading begins. A table contributes one entry per cell text.
struct LineTruth { double startX, startY, endX, endY; };

struct GeneratedPage {
    int width = 0, height = 0, dpi = 0;
    std::vector<unsigned char> rgb;  // width * height * 3, row-major, packed
    std::vector<LineTruth> lines;    // in reading order
};

// Throws std::runtime_error with a readable message on a bad page description or a
// failure of the renderer. Deterministic: the same description gives the same bytes.
GeneratedPage GeneratePage(const PageSpec &pageSpec);

enum class SaveColour { Rgb, Grey, Bilevel };  // Grey: 8-bit; Bilevel: 1-bit, ink below 128

// Writes the page in the format its extension names (.png, .tif/.tiff,
// .jpg/.jpeg) with its resolution. Writes a temporary file beside path and
// renames it, so a failed save leaves any earlier file untouched. Returns
// false (and writes a message to stderr) on failure.
bool SavePage(const GeneratedPage &page, const std::string &path, SaveColour colour = SaveColour::Rgb);

// Parses "prose", "two-columns", "table" or "sparse"; false for anything else.
bool ParseLayout(const std::string &name, Layout *layout);

}  // namespace pagegen
