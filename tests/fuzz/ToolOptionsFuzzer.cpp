// ToolOptionsFuzzer.cpp - the tool's command line, any words at all.
// Input: the words of the command line after the program's name, each ended
// by a NUL byte (at most 48 words; a last word without its NUL counts too).
// Findings: options accepted that break what later stages rely on (a batch
// command without inputs, a value outside its range, options that exclude
// each other taken together), a refusal without a one-line reason, a crash
// or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzInput.h"
#include "tools/ToolOptions.h"

namespace {

using tool::Command;

bool IsBatch(Command c)
{
    return c == Command::Orient || c == Command::Deskew || c == Command::Fix || c == Command::Measure;
}

void CheckAccepted(const tool::ToolOptions &o)
{
    if (o.command == Command::Help || o.command == Command::Version) return;
    FUZZ_CHECK(o.command != Command::None, "a command");
    FUZZ_CHECK(!o.inputs.empty(), "inputs (or a script)");
    FUZZ_CHECK(o.jobs >= 0 && o.jobs <= 256, "-j in range");
    FUZZ_CHECK(o.dpi == 0 || (o.dpi >= 10 && o.dpi <= 10000), "--dpi in range");
    if (!IsBatch(o.command)) return;
    FUZZ_CHECK(!(o.inPlace && !o.output.empty()), "--in-place without -o");
    FUZZ_CHECK(!(o.skipExisting && (o.force || o.inPlace)), "--skip-existing alone");
    FUZZ_CHECK(o.command != Command::Measure || (o.output.empty() && !o.inPlace && !o.skipExisting),
               "measure writes nothing");
    FUZZ_CHECK(o.logLevel.empty() || tool::IsLogLevelName(o.logLevel), "a log level");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::vector<std::string> words = {"autorotate"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() <= 48; ++i) {
        if (data[i] != 0) {
            word += static_cast<char>(data[i]);
            continue;
        }
        words.push_back(word);
        word.clear();
    }
    if (!word.empty() && words.size() <= 48) words.push_back(word);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    tool::ToolOptions options;
    std::string problem;
    if (tool::ParseToolOptions(static_cast<int>(words.size()), argv.data(), &options, &problem)) {
        CheckAccepted(options);
    } else {
        FUZZ_CHECK(!problem.empty(), "a refusal says why");
        FUZZ_CHECK(problem.find('\n') == std::string::npos, "on one line");
    }
    return 0;
}
