// ReferenceLines.cpp - the line extraction written the obvious way: every
// value read through At(along, across), every window summed pixel by pixel.
#include "ReferenceLines.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/BandDetector.h"
#include "analysis/WorkRaster.h"

using analysis::TextLine;

namespace {

// Extracts text lines strip by strip, 512 positions across the reading direction at a time. Blocks
// of 128 along positions are counted into profiles, and the band middles DetectBands marks in them
// become line seeds. Trace then follows each seed towards both ends, and lines that are too short
// or lie in the strip's margin are dropped. Ref borrows the raster and carries the current strip,
// so stripStart and stripSize must be set before anything is read through it.
struct Ref {
    const std::vector<unsigned char> &raster;
    int width, height;
    bool down;
    int stripStart = 0, stripSize = 0;

    int Along() const { return down ? height : width; }
    int AcrossExtent() const { return down ? width : height; }
    // Raster value at along position a and strip position p; 0 outside.
    int At(int a, int p) const
    {
        const int c = stripStart + p;
        if (a < 0 || a >= Along() || p < 0 || p >= stripSize) return 0;
        return down ? raster[static_cast<size_t>(a) * width + c] : raster[static_cast<size_t>(c) * width + a];
    }
    // Keeps both windows of a trace step, rows r - 7 to r + 6 and columns a - 10 to a + 9, inside
    // the strip and the raster.
    bool InRange(int a, int r) const
    {
        return r >= 8 && r <= stripSize - 9 && a >= 11 && a <= Along() - 12;
    }
    // Sums raw values over 7 rows by 20 columns, so values other than InkValue weigh in too,
    // unlike in the block profile.
    int Window(int a, int firstRow) const
    {
        int sum = 0;
        for (int q = firstRow; q < firstRow + 7; ++q)
            for (int x = a - 10; x <= a + 9; ++x) sum += At(x, q);
        return sum;
    }
    bool Blank(int q, int probe) const
    {
        for (int x = probe; x < probe + 10; ++x)
            if (At(x, q) != 0) return false;
        return true;
    }
    // Takes the midpoint of the nearest blank rows above and below r, each sought at most 14 rows
    // away. A bar on rows 194 to 203 has blanks at 193 and 204, giving 198. When no blank is
    // found, the search limit, clamped to the strip, stands in for it.
    int Centre(int r, int probe) const
    {
        if (Blank(r, probe)) return r;
        int top = -1, bottom = -1;
        for (int q = r; q >= r - 14 && q >= 0; --q)
            if (Blank(q, probe)) { top = q; break; }
        if (top < 0) top = r - 14 > 0 ? r - 14 : 0;
        for (int q = r; q <= r + 14 && q < stripSize; ++q)
            if (Blank(q, probe)) { bottom = q; break; }
        if (bottom < 0) bottom = r + 14 < stripSize - 1 ? r + 14 : stripSize - 1;
        return (top + bottom) / 2;
    }
    // One trace; writes along and absolute across of the end reached.
    void Trace(int a, int r, int step, int probeOffset, int *endA, int *endC) const
    {
        for (bool first = true;; first = false) {
            if (!InRange(a, r)) { *endA = a; *endC = stripStart + r; return; }
            const int u = Window(a, r - 7), d = Window(a, r);
            if (u + d >= 800) {
                *endA = a;
                *endC = stripStart + r;
                // Steps one row towards the heavier half. On a bar of rows 194 to 206 the halves
                // at row 200 hold 6 and 7 ink rows, at 201 they hold 7 and 6, so the trace swings
                // between the two.
                r += u > d ? -1 : (u < d ? 1 : 0);
                a += step;
                continue;
            }
            // No ink at the very first window means there is no line here; the zero along position
            // makes the caller drop the seed.
            if (u + d == 0 && first) { *endA = 0; *endC = 0; return; }
            *endA = a;
            *endC = stripStart + Centre(r, a + probeOffset);
            return;
        }
    }
};

}  // namespace

std::vector<TextLine> ReferenceExtractLines(const std::vector<unsigned char> &raster, int32_t width,
                                            int32_t height, bool down)
{
    std::vector<TextLine> out;
    Ref ref{raster, width, height, down};
    for (ref.stripStart = 0; ref.stripStart < ref.AcrossExtent(); ref.stripStart += 512) {
        ref.stripSize = std::min(512, ref.AcrossExtent() - ref.stripStart);
        const int size = ref.stripSize;
        // Kept across all blocks of the strip, so a line met again in a later block at nearly the
        // same position is not registered twice.
        std::vector<unsigned char> lineMarks(size, 0);
        std::vector<int> sa(size, 0), sc(size, 0), ea(size, 0), ec(size, 0);
        for (int blockStart = 0; blockStart < ref.Along(); blockStart += 128) {
            const int blockSize = std::min(128, ref.Along() - blockStart);
            std::vector<unsigned char> profile(size), marks(size);
            for (int p = 0; p < size; ++p) {
                int n = 0;
                for (int a = blockStart; a < blockStart + blockSize; ++a) n += ref.At(a, p) == analysis::InkValue;
                profile[p] = static_cast<unsigned char>(n);
            }
            // A count of 1, a single band of weak contrast, is not enough to seed a line.
            if (analysis::DetectBands(profile.data(), marks.data(), size) <= 1) continue;
            for (int p = 0; p < size; ++p) {
                if (marks[p] != 255) continue;
                bool known = false;
                for (int q = p - 10; q <= p + 9; ++q)
                    if (q >= 0 && q < size && lineMarks[q] == 255) known = true;
                if (known) continue;
                lineMarks[p] = 255;
                sa[p] = blockStart + blockSize / 2;
                sc[p] = ref.stripStart + p;
            }
        }
        for (int p = 7; p <= size - 8; ++p) {
            if (lineMarks[p] != 255) continue;
            ref.Trace(sa[p] + 64, p, -1, 10, &sa[p], &sc[p]);
            // Starts 64 past the end just stored in sa[p], back on seed row p, so the two traces
            // cannot be swapped. With a start of 90 this one begins at 154.
            ref.Trace(sa[p] + 64, p, +1, -20, &ea[p], &ec[p]);
            // Ends lie about 10 beyond the ink: a bar on columns 100 to 206 gives 90 and 217, a
            // length of 127, and is dropped; one column more gives 128 and stays.
            if (std::abs(sa[p] - ea[p]) < 128 || sa[p] == 0 || ea[p] == 0) lineMarks[p] = 0;
        }
        const int margin = down ? 10 : 7;
        // The margin is never below 7, so every seed that reaches the output has been through the
        // tracing loop above.
        for (int p = margin; p <= size - 1 - margin; ++p) {
            if (lineMarks[p] != 255) continue;
            out.push_back(down ? TextLine{sc[p], sa[p], ec[p], ea[p], 0} : TextLine{sa[p], sc[p], ea[p], ec[p], 0});
        }
    }
    return out;
}
