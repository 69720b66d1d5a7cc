// PageRaster.h - the grey page canvas and the steps that turn a clean page
// into a scanned-looking one. Internal to the page generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagegen {

// One byte per pixel, 255 = paper, 0 = full ink; row-major and packed.
struct GreyCanvas {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    GreyCanvas() = default;
    GreyCanvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 255) {}
    unsigned char *Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

struct PagePoint { double x, y; };

// Turns the content counter-clockwise by angleDegrees about the page centre
// (bilinear, paper outside), keeping the canvas size.
GreyCanvas SkewCanvas(const GreyCanvas &source, double angleDegrees);
// Where SkewCanvas takes the point p of a width x height page.
PagePoint SkewPoint(PagePoint p, int width, int height, double angleDegrees);

// Turns the canvas clockwise by turns quarter turns (0..3).
GreyCanvas TurnCanvas(const GreyCanvas &source, int turns);
// Where TurnCanvas takes the point p of a width x height page.
PagePoint TurnPoint(PagePoint p, int width, int height, int turns);

// Mild scanner noise, strength 0..1: dark speckles on the paper and a grain
// of a few grey levels. Deterministic for a seed.
void AddScanNoise(GreyCanvas *canvas, double strength, int dpi, std::uint64_t seed);

}  // namespace pagegen
