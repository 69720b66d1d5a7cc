// PagePlan.h - where each corrected page goes, and at which resolution it is read.
//   std::string OutputPath(const OutputRule &rule, const std::string &input, int page, int pages)
//   DpiChoice ChooseDpi(int forcedDpi, const ImageFacts &facts)
//   int GuessDpi(int width, int height, const char **paper)
// Names: "dir/name.ext" becomes "dir/name-fixed.ext" next to the input, or
//   "DIR/name.ext" in an output folder; a page of a multi-page file adds
//   "-p0003" (pages count from 1) when written one file a page. The output's
//   format follows its extension; an input whose format cannot be written
//   (GIF) gives PNG, and so does each page of a PDF written one file a page.
#pragma once

#include <string>

namespace tool {

struct OutputRule {
    std::string folder;  // empty = next to the input
    std::string suffix;  // "-fixed", "-oriented", "-deskewed"; used only next to the input
};

// Parts of a path: folder ("" or ending in '/'), stem, extension with its dot.
struct PathParts { std::string folder, stem, extension; };
PathParts SplitPath(const std::string &path);

// True for an extension (with its dot, any case) the tool can write.
bool IsWritableExtension(const std::string &extension);

// True for the extension of a format that holds several pages (TIFF, PDF): a
// multi-page input written in it gives one file, not one file a page.
bool IsDocumentExtension(const std::string &extension);

std::string OutputPath(const OutputRule &rule, const std::string &input, int page, int pages);

// The run a temporary file belongs to: the tool's process id and the start
// time of that process (clock ticks since boot, as /proc/PID/stat gives it),
// which a later process given the same id does not share.
struct RunStamp {
    int pid = 0;
    unsigned long long start = 0;
};

// Temporary name beside output for the page with number job of this run; a
// hidden file ".autorotate-PID-START-JOB-STEM.EXT" that ends in the output's
// own extension (it picks the format).
std::string TemporaryPath(const std::string &output, const RunStamp &run, int job);
// The start of every temporary name of run, for clean-up.
std::string TemporaryPrefix(const RunStamp &run);
// True when the file name (no folder) is a temporary's: it starts with the
// mark ".autorotate-PID-START-JOB-", or with "." and the mark (an image
// writer's own temporary made from ours); gives the run it names.
bool ReadTemporaryName(const std::string &name, RunStamp *run);

// What the tool knows of an image file before decoding it.
struct ImageFacts {
    int width = 0, height = 0;  // pixels (of the first page)
    int dpi = 0;                // 0 = the file gives none
    bool vector = false;        // PDF: rendered at the chosen resolution
};

struct DpiChoice {
    int dpi = 0;          // to read the page with; 0 = leave the file's own
    std::string warning;  // non-empty when the resolution was guessed
};

// Renders PDF pages at this resolution unless --dpi says otherwise.
constexpr int VectorDpi = 300;

DpiChoice ChooseDpi(int forcedDpi, const ImageFacts &facts);

// The common scanning resolution (150, 200, 240, 300, 400, 600) that best
// explains a page of width x height pixels as A4 (8.27 x 11.69 in) or US
// Letter (8.5 x 11 in), whichever fits its proportions better.
// Gives: *paper, a static name ("A4" or "Letter"), when not null.
int GuessDpi(int width, int height, const char **paper);

}  // namespace tool
