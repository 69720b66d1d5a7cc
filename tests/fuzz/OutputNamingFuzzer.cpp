// OutputNamingFuzzer.cpp - output and temporary names from any input name.
// Input: the output folder (empty: next to the input), the suffix and the
// input's path, each ended by a NUL byte; then the page and the page count
// (16-bit each), the run's process id and start time and the job (32-bit
// each), and any bytes left are read as a file name found in a folder.
// Findings: an output outside its folder or in a format that cannot be
// written, a page tag missing, a temporary in another folder, one that does
// not name its run or keep the output's extension, a name past NAME_MAX, a
// user's file taken for a temporary, a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/FuzzInput.h"
#include "tools/PagePlan.h"

namespace {

std::string Word(fuzz::FuzzInput &in)
{
    std::string word;
    while (in.Left() > 0) {
        char c = static_cast<char>(in.Byte());
        if (c == '\0') break;
        word += c;
    }
    return word;
}

// The input names a file: its last part is neither empty nor "." or "..".
bool NamesAFile(const std::string &path)
{
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return !name.empty() && name != "." && name != "..";
}

void CheckTemporary(const std::string &output, const tool::RunStamp &run, int job)
{
    std::string temporary = tool::TemporaryPath(output, run, job);
    tool::PathParts outputParts = tool::SplitPath(output), parts = tool::SplitPath(temporary);
    FUZZ_CHECK(parts.folder == outputParts.folder, "the temporary beside its output");
    FUZZ_CHECK(parts.extension == outputParts.extension, "the temporary in the output's format");
    std::string name = parts.stem + parts.extension;
    FUZZ_CHECK(name.size() <= 255, "the temporary's name within NAME_MAX");
    FUZZ_CHECK(name.compare(0, tool::TemporaryPrefix(run).size(), tool::TemporaryPrefix(run)) == 0,
               "the temporary starts with its run's prefix");
    tool::RunStamp read;
    FUZZ_CHECK(tool::ReadTemporaryName(name, &read) && read.pid == run.pid && read.start == run.start,
               "the temporary names its run");
    FUZZ_CHECK(tool::ReadTemporaryName("." + parts.stem + ".tmp-1-1" + parts.extension, &read) &&
                   read.pid == run.pid,
               "a writer's temporary made from it names the run too");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    tool::OutputRule rule;
    rule.folder = Word(in);
    rule.suffix = Word(in);
    std::string input = Word(in);
    int page = in.U16() + 1;
    int pages = in.U16() + 1;
    tool::RunStamp run;
    run.pid = static_cast<int>(in.U32() % 0x7fffffff) + 1;
    run.start = in.U32();
    int job = static_cast<int>(in.U32() % 0x7fffffff);
    std::string found(reinterpret_cast<const char *>(in.Rest()), in.Left());

    tool::RunStamp read;
    if (tool::ReadTemporaryName(found, &read)) {
        FUZZ_CHECK(read.pid > 0, "a temporary's process");
        FUZZ_CHECK(found.rfind(".autorotate-", 0) == 0 || found.rfind("..autorotate-", 0) == 0,
                   "only names that start with the mark");
    }
    if (!NamesAFile(input) || rule.suffix.find('/') != std::string::npos) return 0;

    std::string output = tool::OutputPath(rule, input, page, pages);
    tool::PathParts parts = tool::SplitPath(output);
    std::string folder = rule.folder.empty() ? tool::SplitPath(input).folder
                                             : rule.folder.back() == '/' ? rule.folder : rule.folder + "/";
    FUZZ_CHECK(parts.folder == folder, "the output in its folder");
    FUZZ_CHECK(tool::IsWritableExtension(parts.extension), "the output in a format the tool writes");
    if (pages > 1) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "-p%04d", page);
        FUZZ_CHECK(output.find(tag, folder.size()) != std::string::npos, "the page's tag");
    }
    CheckTemporary(output, run, job);
    return 0;
}
