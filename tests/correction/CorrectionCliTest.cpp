// CorrectionCliTest.cpp - the correction stage end to end: the real
// autorotate on real files (gen-page pages turned and skewed by known
// angles), against the truth, against the plug-in as a host calls it, and
// with the correction module missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tool/ToolProcess.h"

using namespace tooltest;

namespace {

// A number or a word after "key": in one JSON line; "" when absent.
std::string Field(const std::string &line, const std::string &key)
{
    // The opening quote and the colon are part of the search text, so asking for skew finds
    // neither "plugin_skew": nor "skew_confidence":.
    std::string quoted = "\"" + key + "\":";
    std::size_t at = line.find(quoted);
    if (at == std::string::npos) return "";
    at += quoted.size();
    // A value ends at the first comma or closing brace, so this suits numbers and plain words; a
    // string holding either character would be cut short there. With neither left, find_first_of
    // gives npos and substr takes the rest of the line.
    std::size_t end = line.find_first_of(",}", at);
    std::string value = line.substr(at, end - at);
    // Only quoted values lose their quotes: "high" comes back as high, while a JSON null comes
    // back as the word null. Tests can thus tell a key that is present without an answer ("null")
    // from one that is absent ("").
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// An absent key and a null both become NAN, which equals nothing, itself included. EXPECT_EQ and
// EXPECT_NEAR therefore fail on a missing value, even when both sides are missing. A word that is
// no number would come out of strtod as 0, so use Field for words.
double Number(const std::string &line, const std::string &key)
{
    std::string text = Field(line, key);
    return text.empty() || text == "null" ? NAN : std::strtod(text.c_str(), nullptr);
}

// A final newline adds no empty line: "a\nb\n" gives two entries, which lets the tests compare the
// entry count with the page count. Blank lines in the middle are kept as empty strings.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A page with known truth: made with gen-page's own turn and skew.
struct KnownPage {
    const char *name;
    const char *layout;
    double skew;     // degrees, lines climb to the right
    int quarters;    // gen-page's clockwise quarter turns
    double tolerance;
    // The turn the tool must report for this page, in the range -90 to 180: one clockwise quarter
    // gives -90, three give 90, and a half turn is 180, not -180. The tests compare it exactly,
    // without a tolerance.
    double Turn() const { return quarters == 0 ? 0 : quarters == 1 ? -90 : quarters == 2 ? 180 : 90; }
};

// The order matters twice: seeds are handed out from 40 upwards in it, and the first test matches
// output lines to entries by index. An entry put in the middle shifts the seeds of all later
// pages. Pages already made are kept, so a changed entry takes effect only once the folder's done
// file is removed.
const KnownPage Pages[] = {
    {"upright.png", "prose", 1.3, 0, 0.1},
    {"upright-two-columns.png", "two-columns", -0.6, 0, 0.1},
    {"moderate.png", "prose", 8.4, 0, 0.2},
    {"moderate-turned.png", "prose", -11.2, 1, 0.2},
    {"steep.png", "prose", 31.5, 0, 0.2},
    {"steep-upside-down.png", "two-columns", -24.0, 2, 0.2},
    {"upside-down.png", "prose", -2.2, 2, 0.1},
    {"left.png", "prose", 0.8, 3, 0.1},
};

// The page folder is static and shared by every test of the suite, so tests only read from it.
// work_ belongs to the fixture object, which GoogleTest creates anew for each test, so files
// written by one test are not seen by the next.
class CorrectionCli : public ::testing::Test {
protected:
    // Made once per build tree (pages depend only on their seeds) and kept.
    static void SetUpTestSuite()
    {
        folder_ = BuildProgram("../tests/correction/pages");
        // The done file is written last, so its presence means that every page was made. A failed
        // ASSERT returns from this function before that point, and the next run makes all pages
        // again, with --force replacing those left behind.
        if (Exists(folder_ + "/done")) return;
        mkdir(folder_.c_str(), 0755);
        int seed = 40;
        for (const KnownPage &p : Pages) {
            char skew[32];
            std::snprintf(skew, sizeof skew, "%.2f", p.skew);
            Finished made = RunProgram({BuildProgram("gen-page"), "--layout", p.layout, "--skew", skew, "--turn",
                                        std::to_string(p.quarters), "--seed", std::to_string(seed++), "--force",
                                        "-o", folder_ + "/" + p.name},
                                       folder_);
            ASSERT_EQ(0, made.exitCode) << made.err;
        }
        // Skew 1.3 and seed 40 repeat those of upright.png, the first table entry, because the
        // JPEG test compares the two files' answers. Change them together.
        Finished jpeg = RunProgram({BuildProgram("gen-page"), "--skew", "1.3", "--seed", "40", "--force", "-o",
                                    folder_ + "/upright.jpg"},
                                   folder_);
        ASSERT_EQ(0, jpeg.exitCode) << jpeg.err;
        WriteFile(folder_ + "/done", "");
    }
    static std::string Page(const std::string &name) { return folder_ + "/" + name; }

    Finished Tool(std::vector<std::string> args, std::vector<std::string> environment = {})
    {
        // The command is built from the back by inserting at the front: first the program, then
        // the NAME=value entries, then env. The result is /usr/bin/env NAME=value autorotate args,
        // so the variables reach the tool without changing the test's own environment.
        args.insert(args.begin(), BuildProgram("autorotate"));
        if (!environment.empty()) args.insert(args.begin(), environment.begin(), environment.end());
        if (!environment.empty()) args.insert(args.begin(), "/usr/bin/env");
        // The tool runs inside work_, so relative names such as host.png or fixed.png in the tests
        // land there, while Page() supplies the path of a shared page.
        return RunProgram(args, work_.Path(), 300);
    }

    // Set by SetUpTestSuite before the first test runs; Page() depends on it.
    static std::string folder_;
    TempFolder work_;
};

std::string CorrectionCli::folder_;

TEST_F(CorrectionCli, PagesOfEachRangeComeOutRight)
{
    std::vector<std::string> args = {"measure", "--json", "-j", "1"};
    for (const KnownPage &p : Pages) args.push_back(Page(p.name));
    Finished run = Tool(args);
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // This has to be an ASSERT: the loop below indexes Pages with the line number, so a surplus
    // line would read past the table.
    ASSERT_EQ(std::size(Pages), lines.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const KnownPage &p = Pages[i];
        const std::string &line = lines[i];
        EXPECT_EQ(p.Turn(), Number(line, "turn")) << p.name << ": " << line;
        EXPECT_NEAR(p.skew, Number(line, "skew"), p.tolerance) << p.name << ": " << line;
        EXPECT_EQ("high", Field(line, "skew_confidence")) << p.name << ": " << line;
        EXPECT_FALSE(Field(line, "plugin_turn").empty()) << line;
        EXPECT_FALSE(Field(line, "plugin_skew").empty()) << line;
        // The plug-in's own answers must be present in the line, yet the final turn must be
        // credited to something else; otherwise the stage could be idle and the angles still
        // happen to fit.
        EXPECT_NE("plugin", Field(line, "turn_by")) << line;
    }
}

TEST_F(CorrectionCli, PluginOnlyAnswersExactlyWhatTheHostGets)
{
    // The host's way: AutoRotate, then Deskew on its upright copy, saved.
    WriteFile(work_ / "host.lua",
              "local page = kelhost.load(arg[1])\n"
              "local up = AutoRotate({'IM', page}, {'OR', 0}, {'LR', 0})\n"
              "local straight = Deskew({'IM', up[1]}, {'OR', 0}, {'LR', 0})\n"
              "straight[1]:save(arg[2])\n"
              "print(string.format('%.17g %.17g', up[2], straight[2]))\n");
    // One page for each kind of work: a quarter turn with a moderate skew, a steep skew with no
    // turn, and a half turn with a small skew.
    for (const char *name : {"moderate-turned.png", "steep.png", "upside-down.png"}) {
        Finished host = Tool({"run", "host.lua", Page(name), "host.png"});
        ASSERT_EQ(0, host.exitCode) << host.err;
        Finished plain = Tool({"fix", "--plugin-only", "--json", "-o", "plain.png", "--force", Page(name)});
        ASSERT_EQ(0, plain.exitCode) << plain.err;
        Finished refined = Tool({"measure", "--json", Page(name)});
        ASSERT_EQ(0, refined.exitCode) << refined.err;

        double turn = 0, skew = 0;
        // The script prints with %.17g, enough digits for a double to survive the trip through
        // text unchanged. That is why the comparisons below can ask for exact equality.
        ASSERT_EQ(2, std::sscanf(host.out.c_str(), "%lf %lf", &turn, &skew)) << host.out;
        EXPECT_EQ(turn, Number(plain.out, "turn")) << name;
        EXPECT_EQ(skew, Number(plain.out, "skew")) << name;
        // The files are compared byte for byte, so the pixels and the way they are saved must both
        // agree, not just the reported angles.
        EXPECT_EQ(ReadFile(work_ / "host.png"), ReadFile(work_ / "plain.png")) << name;
        // no word of the correction stage in the plug-in's own line
        EXPECT_EQ("", Field(plain.out, "turn_by")) << plain.out;
        EXPECT_EQ("", Field(plain.out, "plugin_skew")) << plain.out;
        // and the default run reports the same plug-in answers beside its own
        EXPECT_EQ(turn, Number(refined.out, "plugin_turn")) << name;
        EXPECT_EQ(skew, Number(refined.out, "plugin_skew")) << name;
    }
}

TEST_F(CorrectionCli, TheFixedPageIsLevelAndUpright)
{
    for (const char *name : {"moderate-turned.png", "steep-upside-down.png"}) {
        Finished fix = Tool({"fix", "-o", "fixed.png", "--force", Page(name)});
        ASSERT_EQ(0, fix.exitCode) << fix.err;
        EXPECT_NE(std::string::npos, fix.out.find("(plug-in ")) << fix.out;  // the refinement is named
        // The tool's output is measured afresh, so a correction applied in the wrong direction
        // shows up here: a skew of -11.2 turned the wrong way would leave about twice that instead
        // of 0.
        Finished again = Tool({"measure", "--json", "fixed.png"});
        ASSERT_EQ(0, again.exitCode) << again.err;
        EXPECT_EQ(0, Number(again.out, "turn")) << name << ": " << again.out;
        EXPECT_NEAR(0.0, Number(again.out, "skew"), 0.1) << name << ": " << again.out;
    }
}

TEST_F(CorrectionCli, OrientAndDeskewAloneUseTheStageToo)
{
    Finished orient = Tool({"orient", "--json", "-o", "upright.png", Page("steep-upside-down.png")});
    ASSERT_EQ(0, orient.exitCode) << orient.err;
    EXPECT_EQ(180, Number(orient.out, "turn")) << orient.out;
    // The key must be there with no value: orient answers the turn only, and deskew below the skew
    // only. A missing key would give "" and fail.
    EXPECT_EQ("null", Field(orient.out, "skew")) << orient.out;
    Finished deskew = Tool({"deskew", "--json", "-o", "level.png", Page("steep.png")});
    ASSERT_EQ(0, deskew.exitCode) << deskew.err;
    EXPECT_NEAR(31.5, Number(deskew.out, "skew"), 0.2) << deskew.out;
    EXPECT_EQ("null", Field(deskew.out, "turn")) << deskew.out;
}

TEST_F(CorrectionCli, TheAnswerHoldsWhenThePageIsSavedAsJpeg)
{
    Finished run = Tool({"measure", "--json", "-j", "1", Page("upright.png"), Page("upright.jpg")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(Number(lines[0], "turn"), Number(lines[1], "turn"));
    EXPECT_NEAR(Number(lines[0], "skew"), Number(lines[1], "skew"), 0.1) << run.out;
}

TEST_F(CorrectionCli, WithoutTheModuleThePluginsAnswersStandAndPluginOnlyNeverLooks)
{
    // The path does not exist, so any attempt to load the module fails. The same setting serves
    // both runs: the first must not notice it, the second must report it and carry on.
    std::vector<std::string> missing = {"KEL_REFINE_MODULE=/nonexistent/kel_refine.so"};
    Finished plain = Tool({"measure", "--plugin-only", "--json", Page("upright.png")}, missing);
    ASSERT_EQ(0, plain.exitCode) << plain.err;
    // An empty error stream is the sign that --plugin-only did not try the module, since the run
    // without that option complains on the same setting.
    EXPECT_EQ("", plain.err);
    Finished degraded = Tool({"measure", "--json", Page("upright.png")}, missing);
    ASSERT_EQ(0, degraded.exitCode) << degraded.err;
    EXPECT_NE(std::string::npos, degraded.err.find("correction stage is not available")) << degraded.err;
    EXPECT_EQ("plugin", Field(degraded.out, "skew_by")) << degraded.out;
    EXPECT_EQ("none", Field(degraded.out, "turn_confidence")) << degraded.out;
    EXPECT_EQ(Number(plain.out, "skew"), Number(degraded.out, "skew"));
}

}  // namespace

namespace {

TEST_F(CorrectionCli, LeptonicaAndTesseractAreLoadedOnlyForTheStageAndLogToTheHostLog)
{
    // LD_DEBUG=files makes the dynamic loader of glibc report each library it handles on the error
    // stream, so a library's name in the output shows whether it was loaded. Such runs cannot also
    // check for an empty error stream, hence the third run without it.
    std::vector<std::string> trace = {"LD_DEBUG=files"};
    Finished plain = Tool({"measure", "--plugin-only", Page("upright.png")}, trace);
    ASSERT_EQ(0, plain.exitCode) << plain.err;
    EXPECT_EQ(std::string::npos, (plain.out + plain.err).find("kel_refine.so")) << "--plugin-only loaded the module";
    EXPECT_EQ(std::string::npos, (plain.out + plain.err).find("liblept")) << "--plugin-only loaded Leptonica";

    Finished refined = Tool({"measure", "--log", "host.log", "--log-level", "DEBUG", Page("upright.png")}, trace);
    ASSERT_EQ(0, refined.exitCode) << refined.err;
    EXPECT_NE(std::string::npos, refined.err.find("kel_refine.so")) << "the stage did not load its module";

    // without tracing: nothing but the result on the terminal, the module's records in the host log
    Finished quiet = Tool({"measure", "--log", "host.log", "--log-level", "DEBUG", Page("left.png")});
    ASSERT_EQ(0, quiet.exitCode) << quiet.err;
    EXPECT_EQ("", quiet.err);
    std::string log = ReadFile(work_ / "host.log");
    EXPECT_NE(std::string::npos, log.find("skew search around")) << log;
    EXPECT_NE(std::string::npos, log.find("text orientation")) << log;
}

}  // namespace

namespace {

// The JSON lines of a run without their timings.
std::string WithoutTimes(const std::string &out)
{
    std::string kept;
    for (std::string line : Lines(out)) {
        // Cuts from the key through the comma after its value: {"ms":12,"turn":0} becomes
        // {"turn":0}. Without a comma, npos + 1 wraps to 0 and the count becomes huge, so erase
        // drops the rest of the line. Both sides of a comparison pass through here, so they stay
        // comparable.
        std::size_t at = line.find("\"ms\":");
        if (at != std::string::npos) line.erase(at, line.find(',', at) + 1 - at);
        kept += line + "\n";
    }
    return kept;
}

// The processes whose parent is parent and whose environment at their start
// held entry.
std::vector<pid_t> ChildrenWith(pid_t parent, const std::string &entry)
{
    std::vector<pid_t> found;
    for (const std::string &name : ListFolder("/proc")) {
        // In /proc the folders named by digits alone are the processes; the other entries are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string status = ReadFile("/proc/" + name + "/status");
        // The leading newline ties the match to the start of a line, and the 7 added below is the
        // length of this search text, which leaves atoi at the number. A process that has gone,
        // with no status to read, is passed over.
        std::size_t at = status.find("\nPPid:\t");
        if (at == std::string::npos || std::atoi(status.c_str() + at + 7) != parent) continue;
        std::string environment = ReadFile("/proc/" + name + "/environ");
        // Entries in environ are separated by NUL bytes. Each is compared only over the length of
        // entry, so "NAME=" matches that variable whatever its value, and the name cannot match in
        // the middle of another entry.
        for (std::size_t start = 0; start < environment.size();) {
            std::size_t end = environment.find('\0', start);
            if (end == std::string::npos) end = environment.size();
            if (environment.compare(start, entry.size(), entry) == 0) found.push_back(std::atoi(name.c_str()));
            start = end + 1;
        }
    }
    return found;
}

// A table page at 150 dpi, turned by quarter turns: Tesseract is asked.
bool MakeTablePage(const std::string &path, int quarterTurns)
{
    // The seed moves with the turn (60 to 63 for turns 0 to 3), so the pages differ in content as
    // well as direction. The program runs in the root folder, so path must be absolute.
    Finished made = RunProgram({BuildProgram("gen-page"), "--layout", "table", "--skew", "2", "--turn",
                                std::to_string(quarterTurns), "--noise", "0.5", "--seed",
                                std::to_string(60 + quarterTurns), "--size", "1240x1754", "--dpi", "150", "-o", path},
                               "/");
    return made.exitCode == 0;
}

// Table pages ask Tesseract. With worker processes it is started once, in
// the batch's helper, whose children answer for the workers; the answers are
// those of the worker thread alone, which starts Tesseract in the tool's own
// process. A helper killed while the batch runs costs no page: the workers
// then start Tesseract themselves.
TEST_F(CorrectionCli, TheBatchsTesseractHelperGivesTheSameAnswersAndMayDie)
{
    std::vector<std::string> pages;
    for (int turn = 0; turn < 4; ++turn) {
        pages.push_back("table-" + std::to_string(turn) + ".png");
        ASSERT_TRUE(MakeTablePage(work_ / pages.back(), turn));
    }
    // The single-worker run sets the expected answers; the helped run and the runs with a killed
    // helper are all held against it.
    std::vector<std::string> alone = {"measure", "--json", "-j", "1"};
    alone.insert(alone.end(), pages.begin(), pages.end());
    Finished reference = Tool(alone);
    ASSERT_EQ(0, reference.exitCode) << reference.err;
    ASSERT_EQ(4, CountLines(reference.out)) << reference.out;

    std::vector<std::string> batch = {"measure", "--json", "-j", "4", "--log", "host.log", "--log-level", "DEBUG"};
    batch.insert(batch.end(), pages.begin(), pages.end());
    Finished helped = Tool(batch);
    ASSERT_EQ(0, helped.exitCode) << helped.err;
    EXPECT_EQ(WithoutTimes(reference.out), WithoutTimes(helped.out));
    // Equal answers alone would not prove that the helper was used, since workers can start
    // Tesseract themselves. The log must name the helper and must not say it was given up.
    std::string log = ReadFile(work_ / "host.log");
    EXPECT_NE(std::string::npos, log.find("by the batch's helper")) << log;
    EXPECT_EQ(std::string::npos, log.find("helper is given up")) << log;

    // The kill lands at a slightly different moment of the batch each time, so three runs cover
    // more than one point of failure.
    for (int run = 0; run < 3; ++run) {
        std::vector<std::string> argv = batch;
        argv.insert(argv.begin(), BuildProgram("autorotate"));
        // Started without waiting for its end, because the helper has to be found and killed while
        // the batch is still running.
        Child tool(argv, work_.Path());
        std::vector<pid_t> helper;
        // Looks up to 2000 times with half a millisecond between, so at least a second passes
        // before it gives up. The short pause matters: the helper must be caught before the batch
        // is finished.
        for (int look = 0; look < 2000 && helper.empty(); ++look) {
            helper = ChildrenWith(tool.Pid(), "AUTOROTATE_OSD_HELPER=");
            if (helper.empty()) usleep(500);
        }
        ASSERT_EQ(1u, helper.size()) << "run " << run << ": no helper was seen";
        // SIGKILL cannot be caught, so the helper gets no chance to tell the workers or tidy up;
        // they have to notice the loss themselves.
        kill(helper[0], SIGKILL);
        Finished killed = tool.Finish(300);
        ASSERT_EQ(0, killed.exitCode) << "run " << run << ": " << killed.err;
        EXPECT_EQ(WithoutTimes(reference.out), WithoutTimes(killed.out)) << "run " << run;
        EXPECT_TRUE(ChildrenWith(tool.Pid(), "AUTOROTATE_OSD_HELPER=").empty());
    }
}

// Without kel_osd.so beside the correction module, Tesseract is not to be
// had: a page that asks it still gets the other opinions' answer, and the
// log says why.
TEST_F(CorrectionCli, WithoutTheTesseractModuleAPageStillGetsItsAnswer)
{
    ASSERT_TRUE(MakeTablePage(work_ / "table.png", 2));
    ASSERT_EQ(0, mkdir((work_ / "modules").c_str(), 0755));
    // Only the correction module is copied, into a folder of its own, so that its neighbour
    // kel_osd.so is missing while the build tree stays as it is.
    ASSERT_TRUE(WriteFile(work_ / "modules/kel_refine.so", ReadFile(BuildProgram("../lib/kel_refine.so"))));
    Finished run = Tool({"measure", "--json", "--log", "host.log", "--log-level", "DEBUG", "table.png"},
                        {"KEL_REFINE_MODULE=" + (work_ / "modules/kel_refine.so")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_NE("tesseract", Field(run.out, "turn_by")) << run.out;
    std::string log = ReadFile(work_ / "host.log");
    // The full path in the message shows that the Tesseract module was looked for beside the
    // copied correction module, not in the build tree, where it could have been found.
    EXPECT_NE(std::string::npos, log.find("tesseract: cannot load " + (work_ / "modules/kel_osd.so"))) << log;
}

}  // namespace
