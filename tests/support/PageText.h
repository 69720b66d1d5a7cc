// PageText.h - renders one line of text with libvips and says where its
// x-height band lies. Internal to the page generator.
#pragma once

#include <string>
#include <vector>

namespace pagegen {

// Starts libvips once per process; throws std::runtime_error if it cannot.
void StartVips();

// One rendered line: an ink mask (0 = none, 255 = full ink) of width x height,
// of which the columns from textStart on belong to the text.
struct RenderedLine {
    int width = 0, height = 0;
    std::vector<unsigned char> mask;
    int textStart = 0;   // first column of the text proper
    int inkEnd = 0;      // last column with any ink
    int coreStart = 0;   // first and last text column with ink inside the x-height band
    int coreEnd = 0;
    int xTop = 0;        // rows of the x-height band: top of an 'x' and the baseline row
    int xBottom = 0;
    int InkWidth() const { return inkEnd - textStart + 1; }
    double XMiddle() const { return (xTop + xBottom) / 2.0; }
};

class TextRenderer {
public:
    // Throws std::runtime_error when libvips cannot start.
    TextRenderer(const std::string &family, double points, int dpi);
    // Renders plain text (no markup); letterSpacing widens each space by that
    // many 1/1024 points (0 = natural). Throws std::runtime_error on failure.
    RenderedLine Render(const std::string &text, int letterSpacing = 0) const;
    // Estimated ink width in pixels of text set on one line.
    double EstimateWidth(const std::string &text) const;
    // Renders text so its ink spans targetWidth pixels, by widening its spaces.
    RenderedLine RenderJustified(const std::string &text, int targetWidth) const;
    double EmPixels() const { return points_ * dpi_ / 72.0; }
private:
    std::string description_;  // Pango font description: family and size
    double points_;
    int dpi_;
    std::vector<double> advances_;  // estimated advance in pixels per ASCII code
};

}  // namespace pagegen
