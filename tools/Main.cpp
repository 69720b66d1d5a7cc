// Main.cpp - autorotate: turns scanned pages upright and straightens them.
//   autorotate orient|deskew|fix|measure [OPTIONS] FILE...
//   autorotate run SCRIPT.lua [ARGS...]
// The program is the plug-in's host: each worker (a process of its own, or a
// thread of the tool's process when a run needs only one) holds a Lua 5.1
// state with kelhost and kel_AutoRotate.so, exactly as the host engine does.
// A batch of worker processes whose pages may ask Tesseract also runs one
// helper process that starts Tesseract for all of them (OsdHelperLink.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/images/PixelLimit.h"
#include "tools/Batch.h"
#include "tools/OsdHelperLink.h"
#include "tools/ScriptRun.h"
#include "tools/ToolOptions.h"
#include "tools/correction/RefineApi.h"

#ifndef AUTOROTATE_VERSION
#define AUTOROTATE_VERSION "unknown"
#endif

int main(int argc, char **argv)
{
    tool::SetProgramArguments(argv);
    tool::ToolOptions options;
    std::string problem;
    if (!tool::ParseToolOptions(argc, argv, &options, &problem)) {
        std::fprintf(stderr, "autorotate: %s\n", problem.c_str());
        std::fprintf(stderr, "Usage: autorotate COMMAND [OPTIONS] FILE...  (autorotate --help for more)\n");
        return tool::ExitUsage;
    }
    // Workers execute the program with the same arguments, so each sets the
    // same limit before it reads a page.
    std::string origin = "set by --max-pixels";
    std::uint64_t maxPixels = options.maxPixels > 0 ? std::uint64_t(options.maxPixels)
                                                     : DefaultPixelLimit(options.jobs, &origin);
    SetPixelLimit(maxPixels, origin + (options.maxPixels > 0 ? "" : "; --max-pixels N changes it"));
    int workerStatus = 0;
    if (tool::RunAsOsdHelper(&workerStatus)) return workerStatus;
    if (tool::RunAsWorker(options, &workerStatus)) return workerStatus;
    unsetenv(KEL_OSD_CHANNEL_VARIABLE);  // only the batch hands out channels to its helper
    switch (options.command) {
    case tool::Command::Help:
        std::fputs(tool::UsageText(), stdout);
        return 0;
    case tool::Command::Version:
        std::printf("autorotate %s\n", AUTOROTATE_VERSION);
        return 0;
    case tool::Command::Run:
        return tool::RunScript(options, argv[0]);
    default:
        return tool::RunBatch(options);
    }
}
