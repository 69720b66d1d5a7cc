// PageGenerator.cpp - lays out a synthetic page, sets its text lines and
// makes it look scanned.
//   GeneratedPage GeneratePage(const PageSpec &pageSpec)
//   bool SavePage(const GeneratedPage &page, const std::string &path, SaveColour colour)
// Method: the layout breaks a seeded word stream into lines (ragged right or
// justified, paragraphs of 4 to 9 lines with a blank line between them),
// renders every line on its own and pastes its ink onto a white grey canvas,
// keeping the x-height middle of both ends of each line as its truth. The
// canvas is then skewed, turned and given noise; the truth is carried through
// the same maps. The last step copies the grey page into three equal bands.
// Units: pixels of the page before any turn; fonts in points.
#include "tests/support/PageGenerator.h"

#include "tests/support/PageRaster.h"
#include "tests/support/PageText.h"
#include "tests/support/PageWords.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace pagegen {
namespace {

const int MaxSidePx = 20000;
const double MaxSkewDegrees = 45.0;
const double LineSpacingEm = 1.2;      // baseline to baseline, in font sizes
const double GutterInches = 0.3;       // between two columns
const double TitleScale = 1.8;         // title size over body size
const int TableColumns = 6;
const int TableRows = 20;
const double TableRowLines = 1.5;      // table row height, in body line steps

// A text line placed on the page before rendering.
struct SetLine {
    std::string text;
    int left = 0;            // column where the ink starts
    int middleRow = 0;       // row of the x-height middle
    int justifyWidth = 0;    // ink width to fill, 0 = natural width
    bool title = false;
};

// A solid rectangle of ink (table rules).
struct Rule { int x0, y0, x1, y1; };

struct Layout2D {
    std::vector<SetLine> lines;
    std::vector<Rule> rules;
};

void CheckSpec(const PageSpec &pageSpec)
{
    auto fail = [](const std::string &what) { throw std::runtime_error("bad page description: " + what); };
    if (pageSpec.widthPx < 64 || pageSpec.heightPx < 64 || pageSpec.widthPx > MaxSidePx || pageSpec.heightPx > MaxSidePx)
        fail("page size must be 64 to 20000 pixels a side");
    if (pageSpec.dpi < 72 || pageSpec.dpi > 2400) fail("resolution must be 72 to 2400 dpi");
    if (!std::isfinite(pageSpec.skewDegrees) || std::fabs(pageSpec.skewDegrees) > MaxSkewDegrees) fail("skew must lie within +-45 degrees");
    if (pageSpec.quarterTurns < 0 || pageSpec.quarterTurns > 3) fail("quarter turns must be 0 to 3");
    if (!(pageSpec.noise >= 0.0 && pageSpec.noise <= 1.0)) fail("noise must lie in 0..1");
    if (!(pageSpec.fontPoints >= 4.0 && pageSpec.fontPoints <= 72.0)) fail("font size must be 4 to 72 points");
    if (pageSpec.font.empty() || pageSpec.font.find_first_of("<>&\"") != std::string::npos) fail("font name is empty or not plain text");
}

// Geometry shared by every layout.
struct Frame {
    int left, right, top, bottom;  // text area, inclusive bounds
    double lineStep;               // pixels from one line to the next
    double em;                     // font size in pixels
};

Frame FrameFor(const PageSpec &pageSpec)
{
    const int margin = std::min(pageSpec.dpi, std::min(pageSpec.widthPx, pageSpec.heightPx) / 8);  // about an inch
    Frame frame;
    frame.left = margin;
    frame.right = pageSpec.widthPx - 1 - margin;
    frame.top = margin;
    frame.bottom = pageSpec.heightPx - 1 - margin;
    frame.em = pageSpec.fontPoints * pageSpec.dpi / 72.0;
    frame.lineStep = LineSpacingEm * frame.em;
    return frame;
}

// Takes words from the stream while the line stays within maxWidth pixels.
// pending holds a word that did not fit on the previous line.
std::string FillLine(WordStream *words, std::string *pending, const TextRenderer &renderer, double maxWidth)
{
    std::string line;
    for (;;) {
        std::string word = pending->empty() ? words->NextWord() : *pending;
        pending->clear();
        const std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && renderer.EstimateWidth(candidate) > maxWidth) {
            *pending = word;
            return line;
        }
        line = candidate;
        if (renderer.EstimateWidth(line) > maxWidth) return line;  // one word wider than the column
    }
}

// Closes the sentence on a paragraph's last line, so the next paragraph
// starts with a capital.
void EndParagraph(WordStream *words, std::string *pending, std::string *text)
{
    pending->clear();
    words->EndSentence();
    if (text->back() == ',') text->pop_back();
    if (text->back() != '.') *text += '.';
}

// Fills the column [left, left + width) with paragraphs from the line whose
// x-height middle is at firstMiddle down to row bottom; adds the lines to
// layout. paragraphLines > 0 sets one paragraph of that many lines.
void FillColumn(const PageSpec &pageSpec, const Frame &frame, const TextRenderer &renderer, WordStream *words,
                int left, int width, double firstMiddle, int bottom, Layout2D *layout, int paragraphLines = 0)
{
    const double safeWidth = width * 0.98;  // room for the estimate's error
    const int indent = pageSpec.justified ? static_cast<int>(1.5 * frame.em) : 0;
    std::string pending;
    double middle = firstMiddle;
    while (middle + frame.lineStep / 2.0 <= bottom) {
        const int lineCount = paragraphLines > 0 ? paragraphLines : words->Random().Between(4, 9);
        for (int i = 0; i < lineCount && middle + frame.lineStep / 2.0 <= bottom; ++i) {
            const bool last = i == lineCount - 1;
            const int lineIndent = i == 0 ? indent : 0;
            double room = safeWidth - lineIndent;
            if (last) room *= words->Random().Between(30, 80) / 100.0;  // the short last line
            SetLine line;
            line.text = FillLine(words, &pending, renderer, room);
            if (last) EndParagraph(words, &pending, &line.text);
            line.left = left + lineIndent;
            line.middleRow = static_cast<int>(std::lround(middle));
            line.justifyWidth = pageSpec.justified && !last ? width - lineIndent : 0;
            layout->lines.push_back(line);
            middle += frame.lineStep;
        }
        middle += frame.lineStep;  // blank line between paragraphs
        if (paragraphLines > 0) return;
    }
}

void LayOutProse(const PageSpec &pageSpec, const Frame &frame, const TextRenderer &renderer, WordStream *words, Layout2D *layout)
{
    const double first = frame.top + frame.em / 2.0;
    const int width = frame.right - frame.left + 1;
    if (pageSpec.layout == Layout::Prose) {
        FillColumn(pageSpec, frame, renderer, words, frame.left, width, first, frame.bottom, layout);
        return;
    }
    const int gutter = static_cast<int>(GutterInches * pageSpec.dpi);
    const int column = (width - gutter) / 2;
    if (column < 6 * frame.em) throw std::runtime_error("bad page description: page too narrow for two columns of this font size");
    FillColumn(pageSpec, frame, renderer, words, frame.left, column, first, frame.bottom, layout);
    FillColumn(pageSpec, frame, renderer, words, frame.right + 1 - column, column, first, frame.bottom, layout);
}

// A heading paragraph, then a ruled grid of short cell texts.
void LayOutTable(const PageSpec &pageSpec, const Frame &frame, const TextRenderer &renderer, WordStream *words, Layout2D *layout)
{
    const int width = frame.right - frame.left + 1;
    const double first = frame.top + frame.em / 2.0;
    const int headingLines = words->Random().Between(2, 4);
    PageSpec heading = pageSpec;
    heading.justified = false;
    FillColumn(heading, frame, renderer, words, frame.left, width, first, frame.bottom, layout, headingLines);
    const int rowHeight = static_cast<int>(TableRowLines * frame.lineStep);
    const int tableTop = static_cast<int>(first + (headingLines + 1) * frame.lineStep);
    const int rows = std::min(TableRows, (frame.bottom - tableTop) / rowHeight);
    const int cellWidth = width / TableColumns;
    const int rule = std::max(1, static_cast<int>(std::lround(pageSpec.dpi / 150.0)));  // 2 pixels at 300 dpi
    if (rows < 2 || cellWidth < 4 * frame.em) return;  // no room for a table
    const int pad = static_cast<int>(0.4 * frame.em);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < TableColumns; ++column) {
            std::string text = words->CellText();
            for (int tries = 0; tries < 4 && renderer.EstimateWidth(text) > cellWidth - 2 * pad; ++tries) text = words->CellText();
            if (row == 0) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
            SetLine line;
            line.text = text;
            line.left = frame.left + column * cellWidth + pad;
            line.middleRow = tableTop + row * rowHeight + rowHeight / 2;
            layout->lines.push_back(line);
        }
    }
    const int tableRight = frame.left + TableColumns * cellWidth;
    for (int row = 0; row <= rows; ++row) {
        const int y = tableTop + row * rowHeight;
        layout->rules.push_back({frame.left, y, tableRight + rule - 1, y + rule - 1});
    }
    for (int column = 0; column <= TableColumns; ++column) {
        const int x = frame.left + column * cellWidth;
        layout->rules.push_back({x, tableTop, x + rule - 1, tableTop + rows * rowHeight + rule - 1});
    }
}

// A title and one short paragraph, with the rest of the page left blank.
void LayOutSparse(const PageSpec &pageSpec, const Frame &frame, const TextRenderer &renderer, WordStream *words, Layout2D *layout)
{
    std::string title;
    const int titleWords = words->Random().Between(2, 4);
    for (int i = 0; i < titleWords; ++i) {
        std::string word = words->CellText();
        while (!std::isalpha(static_cast<unsigned char>(word[0]))) word = words->CellText();
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        title += (i ? " " : "") + word;
    }
    SetLine line;
    line.text = title;
    line.left = frame.left;
    line.middleRow = static_cast<int>(frame.top + TitleScale * frame.em);
    line.title = true;
    layout->lines.push_back(line);
    const double first = line.middleRow + 3.0 * frame.lineStep;
    const int count = words->Random().Between(3, 6);
    FillColumn(pageSpec, frame, renderer, words, frame.left, frame.right - frame.left + 1, first, frame.bottom, layout, count);
}

// Pastes the text part of a rendered line with its left ink column at left and
// its x-height middle at middleRow; returns the truth in canvas pixels.
LineTruth PasteLine(const RenderedLine &rendered, int left, int middleRow, GreyCanvas *canvas)
{
    const int top = middleRow - static_cast<int>(std::floor(rendered.XMiddle()));
    const int shiftX = left - rendered.textStart;
    for (int y = 0; y < rendered.height; ++y) {
        const int py = top + y;
        if (py < 0 || py >= canvas->height) continue;
        unsigned char *row = canvas->Row(py);
        const unsigned char *ink = rendered.mask.data() + static_cast<size_t>(y) * rendered.width;
        for (int x = rendered.textStart; x < rendered.width; ++x) {
            const int px = shiftX + x;
            if (px < 0 || px >= canvas->width) continue;
            row[px] = std::min(row[px], static_cast<unsigned char>(255 - ink[x]));
        }
    }
    const double middle = top + rendered.XMiddle();
    return {static_cast<double>(shiftX + rendered.coreStart), middle, static_cast<double>(shiftX + rendered.coreEnd), middle};
}

void DrawRules(const std::vector<Rule> &rules, GreyCanvas *canvas)
{
    for (const Rule &rule : rules) {
        for (int y = std::max(0, rule.y0); y <= std::min(canvas->height - 1, rule.y1); ++y) {
            unsigned char *row = canvas->Row(y);
            for (int x = std::max(0, rule.x0); x <= std::min(canvas->width - 1, rule.x1); ++x) row[x] = 0;
        }
    }
}

Layout2D LayOutPage(const PageSpec &pageSpec, const Frame &frame, const TextRenderer &renderer)
{
    WordStream words(pageSpec.seed);
    Layout2D layout;
    switch (pageSpec.layout) {
    case Layout::Prose:
    case Layout::TwoColumns: LayOutProse(pageSpec, frame, renderer, &words, &layout); break;
    case Layout::Table: LayOutTable(pageSpec, frame, renderer, &words, &layout); break;
    case Layout::Sparse: LayOutSparse(pageSpec, frame, renderer, &words, &layout); break;
    }
    return layout;
}

// Renders and pastes every line; returns their truth on the clean canvas.
std::vector<LineTruth> SetLines(const std::vector<SetLine> &lines, const TextRenderer &body,
                                const TextRenderer &title, GreyCanvas *canvas)
{
    std::vector<LineTruth> truth;
    for (const SetLine &line : lines) {
        const TextRenderer &renderer = line.title ? title : body;
        const RenderedLine rendered =
            line.justifyWidth > 0 ? renderer.RenderJustified(line.text, line.justifyWidth) : renderer.Render(line.text);
        truth.push_back(PasteLine(rendered, line.left, line.middleRow, canvas));
    }
    return truth;
}

std::string Lowercase(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Extension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lowercase(path.substr(dot + 1));
}

// Builds the image to save from the page, in the colour asked for.
vips::VImage ImageForSave(const GeneratedPage &page, SaveColour colour)
{
    vips::VImage image = vips::VImage::new_from_memory(const_cast<unsigned char *>(page.rgb.data()), page.rgb.size(),
                                                       page.width, page.height, 3, VIPS_FORMAT_UCHAR);
    if (colour != SaveColour::Rgb) image = image.extract_band(0);  // the bands are equal
    if (colour == SaveColour::Bilevel) image = (image >= 128);
    const double perMm = page.dpi / 25.4;
    return image.copy(vips::VImage::option()->set("xres", perMm)->set("yres", perMm));
}

void WriteImage(const vips::VImage &image, const std::string &path, const std::string &extension, SaveColour colour)
{
    if (extension == "png") {
        vips::VOption *options = vips::VImage::option()->set("compression", 6);
        if (colour == SaveColour::Bilevel) options->set("bitdepth", 1);
        image.pngsave(path.c_str(), options);
    } else if (extension == "tif" || extension == "tiff") {
        vips::VOption *options = vips::VImage::option()->set("resunit", "inch");
        if (colour == SaveColour::Bilevel) options->set("bitdepth", 1)->set("compression", "ccittfax4");
        else options->set("compression", "deflate");
        image.tiffsave(path.c_str(), options);
    } else {
        image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 92));
    }
}

}  // namespace

bool ParseLayout(const std::string &name, Layout *layout)
{
    const std::string key = Lowercase(name);
    if (key == "prose") *layout = Layout::Prose;
    else if (key == "two-columns") *layout = Layout::TwoColumns;
    else if (key == "table") *layout = Layout::Table;
    else if (key == "sparse") *layout = Layout::Sparse;
    else return false;
    return true;
}

GeneratedPage GeneratePage(const PageSpec &pageSpec)
{
    CheckSpec(pageSpec);
    const Frame frame = FrameFor(pageSpec);
    if (frame.right - frame.left < 8 * frame.em || frame.bottom - frame.top < 4 * frame.lineStep)
        throw std::runtime_error("bad page description: page too small for text of this size");
    const TextRenderer body(pageSpec.font, pageSpec.fontPoints, pageSpec.dpi);
    const TextRenderer title(pageSpec.font, pageSpec.fontPoints * TitleScale, pageSpec.dpi);
    const Layout2D layout = LayOutPage(pageSpec, frame, body);

    GreyCanvas canvas(pageSpec.widthPx, pageSpec.heightPx);
    std::vector<LineTruth> truth = SetLines(layout.lines, body, title, &canvas);
    DrawRules(layout.rules, &canvas);
    if (pageSpec.skewDegrees != 0.0) canvas = SkewCanvas(canvas, pageSpec.skewDegrees);
    if (pageSpec.quarterTurns != 0) canvas = TurnCanvas(canvas, pageSpec.quarterTurns);
    AddScanNoise(&canvas, pageSpec.noise, pageSpec.dpi, (static_cast<std::uint64_t>(pageSpec.seed) << 32) ^ 0x6E6F697365ull);
    for (LineTruth &line : truth) {
        PagePoint start{line.startX, line.startY}, end{line.endX, line.endY};
        if (pageSpec.skewDegrees != 0.0) {
            start = SkewPoint(start, pageSpec.widthPx, pageSpec.heightPx, pageSpec.skewDegrees);
            end = SkewPoint(end, pageSpec.widthPx, pageSpec.heightPx, pageSpec.skewDegrees);
        }
        start = TurnPoint(start, pageSpec.widthPx, pageSpec.heightPx, pageSpec.quarterTurns);
        end = TurnPoint(end, pageSpec.widthPx, pageSpec.heightPx, pageSpec.quarterTurns);
        line = {start.x, start.y, end.x, end.y};
    }

    GeneratedPage page;
    page.width = canvas.width;
    page.height = canvas.height;
    page.dpi = pageSpec.dpi;
    page.lines = std::move(truth);
    page.rgb.resize(canvas.pixels.size() * 3);
    for (size_t i = 0; i < canvas.pixels.size(); ++i)
        page.rgb[3 * i] = page.rgb[3 * i + 1] = page.rgb[3 * i + 2] = canvas.pixels[i];
    return page;
}

bool SavePage(const GeneratedPage &page, const std::string &path, SaveColour colour)
{
    const std::string extension = Extension(path);
    if (extension != "png" && extension != "tif" && extension != "tiff" && extension != "jpg" && extension != "jpeg") {
        std::fprintf(stderr, "gen-page: %s: unknown image type (use .png, .tif or .jpg)\n", path.c_str());
        return false;
    }
    if (page.width <= 0 || page.height <= 0 || page.dpi <= 0 ||
        page.rgb.size() != static_cast<size_t>(page.width) * page.height * 3) {
        std::fprintf(stderr, "gen-page: %s: the page holds no valid image\n", path.c_str());
        return false;
    }
    try {
        StartVips();
    } catch (const std::runtime_error &error) {
        std::fprintf(stderr, "gen-page: %s\n", error.what());
        return false;
    }
    // write beside the target and rename, so a failure never leaves half a file
    const std::string temporary = path + ".part" + std::to_string(getpid()) + "." + extension;
    try {
        WriteImage(ImageForSave(page, colour), temporary, extension, colour);
    } catch (const vips::VError &error) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "gen-page: %s: cannot write: %s\n", path.c_str(), error.what());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(("gen-page: " + path).c_str());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace pagegen
