// ToolOptions.h - the command line of autorotate.
//   bool ParseToolOptions(int argc, char **argv, ToolOptions *options, std::string *problem)
//   const char *UsageText()
// Options may stand before and after the files; "--" ends them. Short
// options can be bundled ("-qf", "-qj4", "-fo out/"). For "run",
// everything after the script belongs to the script.
#pragma once

#include <string>
#include <vector>

namespace tool {

// A skew below this is not straightened: the plug-in's line-based skew misses
// the true one by up to about 0.3 degree, so a smaller correction is as
// likely to add skew as to remove it, and a corrected page measured again
// is left alone.
constexpr double DefaultMinSkewDegrees = 0.1;  // above the refined skew's error on a corrected page
// A worker process still on one page or file after this long is stopped and
// the page fails: a page takes seconds, a library caught in a loop forever.
constexpr double DefaultPageTimeoutSeconds = 600.0;
constexpr double MaxPageTimeoutSeconds = 1e6;

enum class Command { None, Orient, Deskew, Fix, Measure, Run, Help, Version };

struct ToolOptions {
    Command command = Command::None;
    std::vector<std::string> inputs;  // page files; for Run: the script, then its arguments
    std::string output;               // -o: empty = next to each input
    bool inPlace = false;
    bool force = false;
    bool skipExisting = false;        // a page whose output exists is skipped, not failed
    int dpi = 0;                      // 0 = from the file (or a guess)
    int orHint = 0;                   // "OR" of the script functions
    int lrHint = 0;                   // "LR"
    int jobs = 0;                     // 0 = one per core
    int maxPixels = 0;                // largest page read; 0 = from the memory and the jobs
    double pageTimeout = DefaultPageTimeoutSeconds;  // --page-timeout: 0 = no limit
    bool json = false;
    bool pluginOnly = false;          // the plug-in's answers alone, as a host gets them
    bool quiet = false;
    std::string logFile;
    std::string logLevel;             // empty = DEBUG when logFile is set
    // The output's form (the input's own unless asked otherwise):
    bool split = false;               // --split: a multi-page file gives one file a page
    int jpegQuality = 0;              // --jpeg-quality: 0 = the input's (estimated)
    double minSkewDegrees = DefaultMinSkewDegrees;  // --min-skew
    bool keepSize = false;            // --keep-size
    std::string fill = "white";       // --fill white|auto|#RRGGBB
};

// false on a usage error, with *problem set to one line without "autorotate: ".
bool ParseToolOptions(int argc, char **argv, ToolOptions *options, std::string *problem);

const char *UsageText();

// True for a log4cplus level name (TRACE DEBUG INFO WARN ERROR FATAL OFF, any case).
bool IsLogLevelName(const std::string &name);

}  // namespace tool
