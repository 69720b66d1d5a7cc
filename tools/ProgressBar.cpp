// ProgressBar.cpp - text of the progress line and its drawing.
// Method: carriage return, the line, erase to the end of the line; the bar
//   never wraps since it is cut to the terminal's width.
#include "tools/ProgressBar.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tool {
namespace {

// Seconds are cut, not rounded, and a negative time counts as 0. The hours part appears from 3600
// on: 65 gives "1:05", 3725 gives "1:02:05".
std::string Clock(double seconds)
{
    long total = seconds < 0 ? 0 : static_cast<long>(seconds);
    char text[32];
    if (total >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

int TerminalWidth(std::FILE *stream)
{
    struct winsize size;
    // A terminal that reports 10 columns or fewer, 0 included, is treated like a failed query and
    // gets 80.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
    return 80;
}

}  // namespace

std::string ProgressLine(const ProgressState &s, int width)
{
    const int barCells = 20;
    // The small addend keeps a product that lands just under a whole number from losing its cell.
    // The clamps matter because a negative count would become a huge string length below.
    int filled = static_cast<int>(s.fraction * barCells + 1e-9);
    if (filled < 0) filled = 0;
    if (filled > barCells) filled = barCells;
    std::string line = "[" + std::string(filled, '#') + std::string(barCells - filled, '-') + "] ";
    line += std::to_string(s.done) + "/" + std::to_string(s.total) + (s.totalKnown ? "" : "+") + " pages";
    if (s.pagePercent >= 0 && s.running > 1)
        line += "  " + std::to_string(s.running) + " in hand, mean " + std::to_string(s.pagePercent) + "%";
    else if (s.pagePercent >= 0) line += "  page " + std::to_string(s.pagePercent) + "%";
    line += "  " + Clock(s.elapsedSeconds);
    // Assumes a steady pace: 5 s at fraction 0.25 gives 5 * 0.75 / 0.25 = 15 s left. The lower
    // bound keeps the divisor away from zero.
    if (s.fraction > 0.02 && s.fraction < 1.0 && s.totalKnown)
        line += ", " + Clock(s.elapsedSeconds * (1.0 - s.fraction) / s.fraction) + " left";
    // One column stays free, so the cursor does not reach the edge and wrap.
    if (static_cast<int>(line.size()) > width - 1) line.resize(width > 1 ? width - 1 : 0);
    return line;
}

void ProgressBar::Draw(const ProgressState &state)
{
    if (!enabled_) return;
    std::string line = "\r" + ProgressLine(state, TerminalWidth(stream_)) + "\033[K";
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
    shown_ = true;
}

void ProgressBar::Clear()
{
    if (!enabled_ || !shown_) return;
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = false;
}

}  // namespace tool
