// ProgressBar.h - the one-line progress display on the tool's standard error.
//   "[#########-----------]  12/40 pages  page 63%  0:05, 0:12 left"
//   "[#########-----------]  12/40 pages  4 in hand, mean 63%  0:05, 0:12 left"
// Drawn only when standard error is a terminal; every other line the tool
// prints clears it first (Clear), and the next Draw puts it back.
#pragma once

#include <cstdio>
#include <string>

namespace tool {

struct ProgressState {
    int done = 0;             // pages finished
    int total = 0;            // pages known so far
    bool totalKnown = false;  // false while files are still being read
    int pagePercent = -1;     // of the pages in hand (their mean); -1 = none
    int running = 0;          // pages in hand
    double elapsedSeconds = 0.0;
    double fraction = 0.0;    // of the whole run, 0..1, for the time left
};

std::string ProgressLine(const ProgressState &state, int width);

class ProgressBar {
public:
    // Borrows: stream, the tool's standard error (not necessarily stderr's
    // descriptor 2, which a worker thread may hold meanwhile).
    ProgressBar(bool enabled, std::FILE *stream) : enabled_(enabled), stream_(stream) {}
    bool Enabled() const { return enabled_; }
    void Draw(const ProgressState &state);
    void Clear();

private:
    bool enabled_;
    std::FILE *stream_;
    bool shown_ = false;
};

}  // namespace tool
