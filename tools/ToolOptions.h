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
    bool json = false;
    bool quiet = false;
    std::string logFile;
    std::string logLevel;             // empty = DEBUG when logFile is set
};

// false on a usage error, with *problem set to one line without "autorotate: ".
bool ParseToolOptions(int argc, char **argv, ToolOptions *options, std::string *problem);

const char *UsageText();

// True for a log4cplus level name (TRACE DEBUG INFO WARN ERROR FATAL OFF, any case).
bool IsLogLevelName(const std::string &name);

}  // namespace tool
