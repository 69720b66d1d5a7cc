// ToolUnitsTest.cpp - the tool's parts without processes: option parsing,
// output names, resolution choice, the worker line format, result texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/JobWire.h"
#include "tools/PagePlan.h"
#include "tools/ProgressBar.h"
#include "tools/ResultText.h"
#include "tools/ToolOptions.h"

namespace {

using namespace tool;

// Calls the parsing, naming, resolution, wire and text functions directly and compares their
// results with fixed values, mostly in tables whose rows are named in the failure message. The
// command-line tests go through Parse, which puts a program name before the words and points argv
// into its own copy of them; the pointers are taken after the insert, which may move the strings,
// and are good only during the call. That argv has no closing null, so argc alone bounds it. Where
// one function writes what another reads, as with temporary names, worker lines and numbers, the
// tests send values through both.
bool Parse(std::vector<std::string> words, ToolOptions *options, std::string *problem)
{
    words.insert(words.begin(), "autorotate");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    return ParseToolOptions(static_cast<int>(argv.size()), argv.data(), options, problem);
}

TEST(ToolOptions, AcceptsOptionsAroundFiles)
{
    ToolOptions o;
    std::string problem;
    // A value may be attached (-j4), follow an equals sign (--dpi=300) or be the next word (-o
    // out/), and options may stand between files. After the bare -- a word is a file even if it
    // starts with a dash, so -c.png ends up in inputs.
    ASSERT_TRUE(Parse({"fix", "-j4", "a.png", "--dpi=300", "-o", "out/", "b.tif", "--or", "2", "--json", "--", "-c.png"},
                      &o, &problem)) << problem;
    EXPECT_EQ(Command::Fix, o.command);
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.tif", "-c.png"}), o.inputs);
    EXPECT_EQ(4, o.jobs);
    EXPECT_EQ(300, o.dpi);
    EXPECT_EQ(2, o.orHint);
    EXPECT_EQ("out/", o.output);
    EXPECT_TRUE(o.json);
}

TEST(ToolOptions, RunKeepsTheScriptsOwnOptions)
{
    ToolOptions o;
    std::string problem;
    // The word run is the border: --log before it is the tool's, while everything after it goes to
    // inputs unread and in order, so --json here must not set o.json.
    ASSERT_TRUE(Parse({"--log", "x.log", "run", "s.lua", "--json", "-j", "2"}, &o, &problem)) << problem;
    EXPECT_EQ(Command::Run, o.command);
    EXPECT_EQ((std::vector<std::string>{"s.lua", "--json", "-j", "2"}), o.inputs);
    EXPECT_EQ("x.log", o.logFile);
    EXPECT_FALSE(o.json);
}

TEST(ToolOptions, RefusesBadCommandLines)
{
    // The last column is only a part of the message, so the wording around it is free to change.
    // Control characters in a quoted word must come out as \x and two hex digits: 'fix' with a
    // newline is shown as 'fix\x0a', which keeps the message on one line. 99999999999 is there
    // because it does not fit a 32-bit int.
    const struct { const char *name; std::vector<std::string> words; const char *mentions; } cases[] = {
        {"nothing", {}, "no command"},
        {"unknown command", {"rotate", "a.png"}, "unknown command"},
        {"no files", {"fix"}, "no input files"},
        {"run without script", {"run"}, "script"},
        {"unknown option", {"fix", "--fast", "a.png"}, "unknown option"},
        {"missing value", {"fix", "a.png", "--dpi"}, "wants a value"},
        {"dpi not a number", {"fix", "--dpi", "3x", "a.png"}, "whole number"},
        {"dpi zero", {"fix", "--dpi", "0", "a.png"}, "whole number"},
        {"jobs zero", {"fix", "-j", "0", "a.png"}, "whole number"},
        {"or too large", {"fix", "--or", "99999999999", "a.png"}, "whole number"},
        {"in place with -o", {"fix", "--in-place", "-o", "x.png", "a.png"}, "exclude"},
        {"measure writes nothing", {"measure", "-o", "x.png", "a.png"}, "writes nothing"},
        {"bad level", {"fix", "--log-level", "loud", "a.png"}, "--log-level"},
        {"flag with value", {"fix", "--json=1", "a.png"}, "takes no value"},
        {"unknown letter in a bundle", {"fix", "-qx", "a.png"}, "unknown option '-x' in '-qx'"},
        {"bundle ends wanting a value", {"fix", "a.png", "-qj"}, "'-j' wants a value"},
        {"bundled value checked", {"fix", "-qj0", "a.png"}, "whole number"},
        {"skip and force", {"fix", "--skip-existing", "-f", "a.png"}, "exclude"},
        {"skip in place", {"fix", "--skip-existing", "--in-place", "a.png"}, "exclude"},
        {"measure skips nothing", {"measure", "--skip-existing", "a.png"}, "nothing to skip"},
        {"a control character stays on one line", {"fix\n", "a.png"}, "unknown command 'fix\\x0a' (see"},
        {"a bad skew threshold stays on one line", {"fix", "--min-skew", "]\x04\n", "a.png"}, "not ']\\x04\\x0a'"},
        {"a bad fill stays on one line", {"fix", "--fill", "#\n", "a.png"}, "not '#\\x0a'"},
        {"a negative page timeout", {"fix", "--page-timeout", "-1", "a.png"}, "--page-timeout wants seconds"},
        {"a page timeout past its range", {"fix", "--page-timeout", "1e7", "a.png"}, "not '1e7'"},
        {"a page timeout that is no number", {"fix", "--page-timeout", "nan", "a.png"}, "not 'nan'"},
    };
    for (const auto &c : cases) {
        ToolOptions o;
        std::string problem;
        EXPECT_FALSE(Parse(c.words, &o, &problem)) << c.name;
        EXPECT_NE(std::string::npos, problem.find(c.mentions)) << c.name << ": " << problem;
    }
}

TEST(ToolOptions, ShortOptionsBundle)
{
    // A bundle is read from left to right: flag letters go on to the next letter, and a letter
    // that wants a value takes the rest of the word, or the next word if nothing is left. So
    // -qfoout/ is q, f and then o with out/, while -qfj takes the 3 that follows. Zero jobs and an
    // empty output are what an option not given leaves.
    const struct { std::vector<std::string> words; bool quiet, force; int jobs; const char *output; } cases[] = {
        {{"fix", "-qf", "a.png"}, true, true, 0, ""},
        {{"fix", "-fq", "a.png"}, true, true, 0, ""},
        {{"fix", "-qj4", "a.png"}, true, false, 4, ""},
        {{"fix", "-qfj", "3", "a.png"}, true, true, 3, ""},
        {{"fix", "-fo", "out/", "a.png"}, false, true, 0, "out/"},
        {{"fix", "-qfoout/", "a.png"}, true, true, 0, "out/"},
        {{"fix", "-j4", "-o", "x/", "a.png"}, false, false, 4, "x/"},  // -j4 and -ofile as before
    };
    for (const auto &c : cases) {
        ToolOptions o;
        std::string problem;
        ASSERT_TRUE(Parse(c.words, &o, &problem)) << c.words[1] << ": " << problem;
        EXPECT_EQ(c.quiet, o.quiet) << c.words[1];
        EXPECT_EQ(c.force, o.force) << c.words[1];
        EXPECT_EQ(c.jobs, o.jobs) << c.words[1];
        EXPECT_EQ(c.output, o.output) << c.words[1];
        EXPECT_EQ((std::vector<std::string>{"a.png"}), o.inputs) << c.words[1];
    }
    ToolOptions o;
    std::string problem;
    // Without the h this line would be refused for having no input files.
    EXPECT_TRUE(Parse({"fix", "-qh"}, &o, &problem));
    EXPECT_EQ(Command::Help, o.command);
    // The same o is filled again, so the checks below also show that neither the Help command nor
    // a quiet from the bundle above is carried over.
    ASSERT_TRUE(Parse({"run", "s.lua", "-qf"}, &o, &problem)) << problem;  // the script's own
    EXPECT_EQ((std::vector<std::string>{"s.lua", "-qf"}), o.inputs);
    EXPECT_FALSE(o.quiet);
}

TEST(ToolOptions, HelpWinsOverEverythingElse)
{
    ToolOptions o;
    std::string problem;
    EXPECT_TRUE(Parse({"--help"}, &o, &problem));
    EXPECT_EQ(Command::Help, o.command);
    // fix has no files here, which is an error elsewhere; asking for the version must be answered
    // before that is checked.
    EXPECT_TRUE(Parse({"fix", "--version"}, &o, &problem));
    EXPECT_EQ(Command::Version, o.command);
}

TEST(PagePlan, OutputNames)
{
    // With no folder the result stays beside the input and gets the suffix; with a folder the name
    // is kept and the suffix dropped. The page number, padded to four digits, appears only if
    // there is more than one page: page 3 of 12 of book.tif gives book-fixed-p0003.tif. A PDF
    // keeps its extension only when it has a single page, otherwise its pages become .png, as do
    // .gif files and names without an extension. The leading dot of .hidden starts no extension.
    const struct { const char *folder, *suffix, *input; int page, pages; const char *want; } cases[] = {
        {"", "-fixed", "scan.png", 1, 1, "scan-fixed.png"},
        {"", "-oriented", "a/b/scan.JPG", 1, 1, "a/b/scan-oriented.JPG"},
        {"", "-fixed", "book.tif", 3, 12, "book-fixed-p0003.tif"},
        {"", "-fixed", "book.pdf", 2, 2, "book-fixed-p0002.png"},
        {"", "-fixed", "book.pdf", 1, 1, "book-fixed.pdf"},
        {"", "-deskewed", "noext", 1, 1, "noext-deskewed.png"},
        {"", "-fixed", ".hidden", 1, 1, ".hidden-fixed.png"},
        {"", "-fixed", "my.scan.tiff", 1, 1, "my.scan-fixed.tiff"},
        {"out", "-fixed", "in/scan.png", 1, 1, "out/scan.png"},
        {"out/", "-fixed", "in/book.pdf", 7, 9, "out/book-p0007.png"},
        {"out/", "-fixed", "page.webp", 1, 1, "out/page.webp"},
        {"out/", "-fixed", "page.gif", 1, 1, "out/page.png"},
    };
    for (const auto &c : cases) {
        OutputRule rule{c.folder, c.suffix};
        EXPECT_EQ(c.want, OutputPath(rule, c.input, c.page, c.pages)) << c.input;
    }
}

TEST(PagePlan, TemporaryNamesAreHiddenUniqueAndKeepTheFormat)
{
    RunStamp run;
    run.pid = 77;
    run.start = 123456;
    std::string a = TemporaryPath("out/page.tif", run, 1);
    std::string b = TemporaryPath("out/page.tif", run, 2);
    EXPECT_NE(a, b);
    // The name carries the process id and start of its run, then the number that keeps two names
    // of one run apart.
    EXPECT_EQ(0u, a.find("out/.autorotate-77-123456-"));
    EXPECT_EQ(".tif", SplitPath(a).extension);
    // 250 letters and .png make 254 bytes, just within the usual limit of 255 for a file name. The
    // 22 characters of the run's prefix would take it past that, so the stem has to be shortened.
    std::string longName = "d/" + std::string(250, 'x') + ".png";
    EXPECT_LT(SplitPath(TemporaryPath(longName, run, 1)).stem.size(), 200u);
}

TEST(PagePlan, TemporaryNamesTellTheirRun)
{
    RunStamp run;
    run.pid = 4242;
    run.start = 987654321;
    // ReadTemporaryName is given a bare file name, so the folder is taken off here.
    std::string name = SplitPath(TemporaryPath("out/page-p0003.tif", run, 17)).stem + ".tif";
    const struct { std::string name; bool marked; int pid; unsigned long long start; } cases[] = {
        {name, true, 4242, 987654321},
        {"." + SplitPath(name).stem + ".tmp-999-1.tif", true, 4242, 987654321},  // the writer's own, made from ours
        {".autorotate-12-0-3-x.png", true, 12, 0},
        {"page.tif", false, 0, 0},
        {"scan.autorotate-12-1-3-x.png", false, 0, 0},  // a user's name, not at the start
        {"x.autorotate-12-1-3-x.png", false, 0, 0},
        {".autorotate-12-3-x.png", false, 0, 0},       // a field missing
        {".autorotate--1-3-x.png", false, 0, 0},
        {".autorotate-0-1-3-x.png", false, 0, 0},      // no process 0
        {".autorotate-99999999999-1-3-x.png", false, 0, 0},
        {".autorotate-12-1-3", false, 0, 0},
    };
    for (const auto &c : cases) {
        // A fresh stamp for each case: after a refused name its pid and start must still be 0, not
        // half filled from the fields that could be read. A start of 0 is valid, a pid of 0 is
        // not.
        RunStamp read;
        EXPECT_EQ(c.marked, ReadTemporaryName(c.name, &read)) << c.name;
        EXPECT_EQ(c.pid, read.pid) << c.name;
        EXPECT_EQ(c.start, read.start) << c.name;
    }
}

TEST(PagePlan, GuessesTheResolutionFromThePageSize)
{
    // The guess does not depend on which way the page lies. A4 is about 8.27 inches wide, so 2480
    // pixels give 300 dpi. The size need not fit exactly: 2293 by 3106 comes to about 277 and 266
    // dpi on A4 and is still taken as 300. A small picture such as 640 by 480 would be under 60
    // dpi on Letter, yet gets 150.
    const struct { int width, height, want; const char *paper; } cases[] = {
        {2480, 3508, 300, "A4"},    {3508, 2480, 300, "A4"},     {2550, 3300, 300, "Letter"},
        {1240, 1754, 150, "A4"},    {1700, 2200, 200, "Letter"}, {4960, 7016, 600, "A4"},
        {3307, 4677, 400, "A4"},    {2293, 3106, 300, "A4"},     {640, 480, 150, "Letter"},
    };
    for (const auto &c : cases) {
        const char *paper = nullptr;
        EXPECT_EQ(c.want, GuessDpi(c.width, c.height, &paper)) << c.width << "x" << c.height;
        EXPECT_STREQ(c.paper, paper) << c.width << "x" << c.height;
    }
}

TEST(PagePlan, ChoosesTheResolution)
{
    // A wanted 0 means the file's own resolution stays. It is replaced, with a warning, when the
    // paper size it implies is not believable: 2293 pixels at 1200 dpi would be under 2 inches
    // wide, and 2480 at 72 dpi over 34. 640 pixels at 200 dpi make 3.2 inches and are kept. The
    // flag that ends the facts is set for the PDF page, which gets VectorDpi without a warning.
    const struct { const char *name; int forced; ImageFacts facts; int want; bool warns; } cases[] = {
        {"forced wins", 200, {2480, 3508, 300, false}, 200, false},
        {"file's own kept (0 = keep)", 0, {2480, 3508, 300, false}, 0, false},
        {"none in the file", 0, {2480, 3508, 0, false}, 300, true},
        {"1200 dpi on a 300 dpi scan", 0, {2293, 3106, 1200, false}, 300, true},
        {"72 dpi on a 300 dpi scan", 0, {2480, 3508, 72, false}, 300, true},
        {"small but plausible", 0, {640, 480, 200, false}, 0, false},
        {"pdf rendered at 300", 0, {595, 842, 0, true}, VectorDpi, false},
    };
    for (const auto &c : cases) {
        DpiChoice choice = ChooseDpi(c.forced, c.facts);
        EXPECT_EQ(c.want, choice.dpi) << c.name;
        EXPECT_EQ(c.warns, !choice.warning.empty()) << c.name << ": " << choice.warning;
    }
}

TEST(JobWire, FieldsSurviveAnyBytes)
{
    std::vector<std::string> fields = {"P", "", "a\tb", "line\nbreak", "back\\slash\\t", "\xff\xfe", "end\\"};
    std::string line = EncodeLine(fields);
    ASSERT_EQ('\n', line.back());
    // The newline ends a line for the reader, so one inside a field has to be escaped or the line
    // would be cut in two there.
    EXPECT_EQ(std::string::npos, line.substr(0, line.size() - 1).find('\n'));
    LineReader reader;
    // The line arrives in two pieces. Next must report nothing yet and keep the first five bytes,
    // so that the second piece completes them.
    reader.Append(line.data(), 5);
    std::string got;
    EXPECT_FALSE(reader.Next(&got));
    reader.Append(line.data() + 5, line.size() - 5);
    ASSERT_TRUE(reader.Next(&got));
    std::vector<std::string> back;
    ASSERT_TRUE(DecodeLine(got, &back));
    EXPECT_EQ(fields, back);
    // A backslash needs a known letter after it; one at the very end or before an x makes the
    // whole line invalid.
    EXPECT_FALSE(DecodeLine("dangling\\", &back));
    EXPECT_FALSE(DecodeLine("bad\\x", &back));
}

TEST(JobWire, NumbersReadBackExactly)
{
    // The last two values are subnormal, below the smallest normal double. Some number parsers
    // report a range error for these as they do for overflow, but they must be read back, while
    // 1e999 below is refused.
    const double values[] = {0.0, -90.0, 180.0, 0.10000000149011612, -0.9915587306022644, 1e-300, 37767.0,
                             2.5e-7, static_cast<double>(0.1f), 4.9406564584124654e-324, -2.2250738585072009e-308};
    for (double v : values) {
        // Starts at a value not in the table, so a parse that succeeds without storing anything is
        // noticed.
        double back = 1.0;
        ASSERT_TRUE(ParseNumber(ExactNumber(v), &back)) << ExactNumber(v);
        EXPECT_EQ(v, back) << ExactNumber(v);
    }
    EXPECT_EQ("-90", ExactNumber(-90.0));
    // 0.1f widened to double is not 0.1, and the digits have to show that difference.
    EXPECT_EQ("0.10000000149011612", ExactNumber(static_cast<double>(0.1f)));
    double ignored;
    EXPECT_FALSE(ParseNumber("1.5x", &ignored));
    EXPECT_FALSE(ParseNumber("", &ignored));
    EXPECT_FALSE(ParseNumber("1e999", &ignored));
}

TEST(ResultText, JsonStrings)
{
    const struct { std::string in, want; } cases[] = {
        {"plain.png", "\"plain.png\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84\""},
        {"bad\xff", "\"bad\\ufffd\""},
        {"cut\xc3", "\"cut\\ufffd\""},
        {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
        {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, JsonString(c.in)) << c.in;
}

TEST(ResultText, PageLines)
{
    // This one report is changed step by step down the test, so each expectation depends on the
    // assignments before it and their order matters.
    PageReport r;
    r.input = "scan.png";
    r.output = "scan-fixed.png";
    r.written = true;
    r.status = StatusOk;
    r.hasTurn = true;
    r.turn = -90.0;
    r.hasSkew = true;
    // 2.13 as a float, widened to double. The human line rounds it to 2.13, the JSON line keeps
    // the digits needed to read it back.
    r.skew = 2.1300001144409180;
    r.ms = 84;
    EXPECT_EQ("scan.png: turned -90, skew 2.13 -> scan-fixed.png (84 ms)\n", HumanLine(r));
    EXPECT_EQ("{\"input\":\"scan.png\",\"page\":1,\"output\":\"scan-fixed.png\",\"status\":\":OK\","
              "\"turn\":-90,\"skew\":2.130000114440918,\"ms\":84,\"dpi\":null,\"dpi_guessed\":false}\n",
              JsonLine(r));
    r.dpi = 300;
    r.dpiGuessed = true;
    EXPECT_NE(std::string::npos, JsonLine(r).find(",\"dpi\":300,\"dpi_guessed\":true}")) << JsonLine(r);
    r.skewApplied = false;
    EXPECT_EQ("scan.png: turned -90, skew 2.13 (below --min-skew: not applied) -> scan-fixed.png (84 ms)\n",
              HumanLine(r));
    r.skewApplied = true;
    // The output name and the turn are still stored in r; clearing written and hasTurn alone must
    // take them out of both texts. The page number shows in the human line now that pages is above
    // 1.
    r.written = false;
    r.hasTurn = false;
    r.pages = 4;
    r.page = 3;
    EXPECT_EQ("scan.png page 3: skew 2.13 (84 ms)\n", HumanLine(r));
    EXPECT_NE(std::string::npos, JsonLine(r).find("\"output\":null,"));
    EXPECT_NE(std::string::npos, JsonLine(r).find("\"turn\":null,"));
    // Here written stays false, yet both texts name the output, because the skipped status refers
    // to a file that already exists.
    PageReport skipped;
    skipped.input = "scan.png";
    skipped.output = "out/scan.png";
    skipped.status = StatusSkipped;
    EXPECT_EQ("scan.png: skipped, out/scan.png exists\n", HumanLine(skipped));
    EXPECT_EQ("{\"input\":\"scan.png\",\"page\":1,\"output\":\"out/scan.png\",\"status\":\"skipped\","
              "\"turn\":null,\"skew\":null,\"ms\":0,\"dpi\":null,\"dpi_guessed\":false}\n",
              JsonLine(skipped));
}

TEST(ProgressBar, SaysWhatItsPercentageIsOf)
{
    // The page percentage is separate from the overall fraction: with one page running it belongs
    // to that page, with several it is their mean, and the text must say which. A width of 200
    // leaves room for the whole text.
    ProgressState state;
    state.done = 12;
    state.total = 40;
    state.totalKnown = true;
    state.pagePercent = 63;
    state.running = 1;
    state.elapsedSeconds = 5;
    state.fraction = 0.3;
    EXPECT_NE(std::string::npos, ProgressLine(state, 200).find("12/40 pages  page 63%  0:05")) << ProgressLine(state, 200);
    state.running = 4;
    EXPECT_NE(std::string::npos, ProgressLine(state, 200).find("12/40 pages  4 in hand, mean 63%  0:05"))
        << ProgressLine(state, 200);
    // A line that has to fit 40 columns fills 39, leaving the last one free.
    EXPECT_EQ(39u, ProgressLine(state, 40).size());
}

}  // namespace
