// ToolCliTest.cpp - the autorotate program end to end: real processes on real
// page files (made by gen-page) in a temporary folder, real signals.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/tool/ToolCliFixture.h"

namespace {

using namespace tooltest;

// Runs the four commands over one page and tells from the JSON which measurements each one made: a
// numeric turn or skew means that step ran. The closing folder listing then shows that measure
// wrote nothing.
TEST_F(ToolCli, EachCommandCallsItsFunctionsAndNamesItsOutput)
{
    // A null output stands for a command that writes no file; turn and skew say whether that key
    // must hold a number.
    const struct { const char *command; const char *output; bool turn, skew; } cases[] = {
        {"orient", "turned-oriented.png", true, false},
        {"deskew", "turned-deskewed.png", false, true},
        {"fix", "turned-fixed.png", true, true},
        {"measure", nullptr, true, true},
    };
    Copy("turned.png", "turned.png");
    for (const auto &c : cases) {
        Finished run = Tool({c.command, "--json", "turned.png"});
        ASSERT_EQ(0, run.exitCode) << c.command << ": " << run.err;
        std::vector<JsonObject> lines = ParseJsonLines(run.out);
        ASSERT_EQ(1u, lines.size()) << c.command;
        // The reference is not const because operator[] adds a default JsonValue for a key that is
        // not there. An absent key therefore reads as Null, just like a printed null.
        JsonObject &o = lines[0];
        EXPECT_EQ("turned.png", o["input"].text);
        EXPECT_EQ(1, o["page"].number);
        EXPECT_EQ(":OK", o["status"].text) << c.command;
        EXPECT_EQ(c.turn, o["turn"].kind == JsonValue::Number) << c.command;
        EXPECT_EQ(c.skew, o["skew"].kind == JsonValue::Number) << c.command;
        if (c.turn) {
            // The shared page was made with --turn 1, and the correction the tool reports for it
            // is -90.
            EXPECT_EQ(-90, o["turn"].number) << c.command;
        }
        EXPECT_EQ(JsonValue::Number, o["ms"].kind);
        if (c.output == nullptr) {
            EXPECT_EQ(JsonValue::Null, o["output"].kind);
        } else {
            EXPECT_EQ(c.output, o["output"].text);
            EXPECT_TRUE(Exists(work_ / c.output)) << c.command;
        }
    }
    // The list is compared whole, so a leftover temporary or an output from measure would fail
    // here. It must be in sorted order, where '-' comes before '.', which puts turned-oriented.png
    // ahead of turned.png.
    EXPECT_EQ((std::vector<std::string>{"turned-deskewed.png", "turned-fixed.png", "turned-oriented.png", "turned.png"}),
              Files());
}

// Checks the plain text report, then feeds the output back through measure, so the turn is proved
// by the written pixels and not just by the message.
TEST_F(ToolCli, FixTurnsUprightAndMeasuresTheSkewOnce)
{
    Copy("turned.png", "turned.png");
    Copy("upright.png", "upright.png");
    // The trailing slash makes out/ a folder to create, and each output keeps the name of its
    // input there.
    Finished run = Tool({"fix", "turned.png", "upright.png", "-o", "out/"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // The search text stops before the skew figure, so a small change in the measured angle does
    // not break the test.
    EXPECT_NE(std::string::npos, run.out.find("turned.png: turned -90, skew ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("-> out/turned.png")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("upright.png: turned 0, skew ")) << run.out;
    // the fixed page is upright: measuring it again finds no turn
    Finished again = Tool({"measure", "--json", "out/turned.png"});
    ASSERT_EQ(0, again.exitCode) << again.err;
    std::vector<JsonObject> lines = ParseJsonLines(again.out);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0, lines[0]["turn"].number);
}

// The cases share one work folder and run in order without --force. Since an existing output is
// refused, a new case must produce names that no earlier case has made.
TEST_F(ToolCli, OutputFileFolderAndMultiPageNames)
{
    Copy("upright.png", "a.png");
    Copy("second.png", "b.png");
    ASSERT_TRUE(WriteFile(work_ / "book.tif", ReadFile(Page("book.tif"))));
    // The made column lists files that must exist, not everything the run writes: the second
    // --split case leaves out page 2. Exit code 2 marks requests that cannot be met as asked, such
    // as two inputs for one file name or a three-page TIFF into a PNG.
    const struct { std::vector<std::string> args; int exitCode; std::vector<std::string> made; } cases[] = {
        {{"deskew", "a.png", "-o", "one.jpg"}, 0, {"one.jpg"}},
        {{"deskew", "a.png", "b.png", "-o", "dir/"}, 0, {"dir/a.png", "dir/b.png"}},
        {{"orient", "--split", "book.tif", "-o", "dir"}, 0,
         {"dir/book-p0001.tif", "dir/book-p0002.tif", "dir/book-p0003.tif"}},
        {{"orient", "book.tif", "--split"}, 0, {"book-oriented-p0001.tif", "book-oriented-p0003.tif"}},
        {{"orient", "book.tif"}, 0, {"book-oriented.tif"}},
        {{"orient", "book.tif", "-o", "whole/"}, 0, {"whole/book.tif"}},
        {{"deskew", "book.tif", "-o", "one.tif"}, 0, {"one.tif"}},
        {{"fix", "a.png", "b.png", "-o", "x.png"}, 2, {}},
        {{"fix", "book.tif", "-o", "y.png"}, 2, {}},
        {{"fix", "a.png", "-o", "z.pdf"}, 0, {"z.pdf"}},
        {{"fix", "a.png", "-o", "z.bmp"}, 2, {}},
    };
    for (const auto &c : cases) {
        Finished run = Tool(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.args[0] << " " << c.args.back() << ": " << run.err;
        for (const std::string &made : c.made) EXPECT_TRUE(Exists(work_ / made)) << made;
    }
    // Exit code 2 alone would not show that the refusal came before any writing, so the two names
    // are looked for as well.
    EXPECT_FALSE(Exists(work_ / "x.png"));
    EXPECT_FALSE(Exists(work_ / "y.png"));
}

// The pages of a file that are in the page cache (mincore over a map of it).
std::size_t CachedPages(const std::string &path)
{
    // A file that cannot be opened counts as 0 cached pages, the same as a fully dropped one, so
    // callers must check that the file exists first.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat status;
    std::size_t cached = 0;
    // mmap refuses a length of 0, so an empty file skips the mapping and reports 0.
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
        const std::size_t bytes = static_cast<std::size_t>(status.st_size);
        // Mapping the file does not read it in, so asking does not change the answer; reading the
        // bytes would pull them into the cache.
        void *map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            // mincore fills one byte per page, and a partly filled last page counts too. With
            // 4096-byte pages, 10000 bytes give (10000 + 4095) / 4096 = 3 entries.
            std::vector<unsigned char> resident((bytes + page - 1) / page);
            if (mincore(map, bytes, resident.data()) == 0)
                for (unsigned char r : resident) cached += r & 1;
            munmap(map, bytes);
        }
    }
    close(fd);
    return cached;
}

// A finished output is synced and then dropped from the page cache, so that
// a bulk run does not fill memory with files it will not read again: page
// files, and a multi-page TIFF joined from parts (which stay cached until
// they are joined). Where the file system keeps a synced file's pages
// whatever it is told (tmpfs), there is nothing to see.
TEST_F(ToolCli, FinishedOutputsLeaveThePageCache)
{
    Copy("upright.png", "a.png");
    Copy("turned.png", "b.png");
    ASSERT_TRUE(WriteFile(work_ / "book.tif", ReadFile(Page("book.tif"))));
    // This 1 MiB file is a probe: it gets the sync and drop directly from the test, to learn
    // whether the file system honours them before the tool is judged by the same measure.
    ASSERT_TRUE(WriteFile(work_ / "control.bin", std::string(std::size_t(1) << 20, 'x')));
    int control = open((work_ / "control.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(control, 0);
    // The sync has to come first, because POSIX_FADV_DONTNEED does not drop pages that are still
    // dirty. Offset 0 with length 0 covers the whole file.
    fsync(control);
    posix_fadvise(control, 0, 0, POSIX_FADV_DONTNEED);
    close(control);
    if (CachedPages(work_ / "control.bin") != 0) GTEST_SKIP() << "this file system keeps synced pages cached";
    // Two single pages and a three-page TIFF cover both kinds of output in one run.
    Finished run = Tool({"fix", "-j", "3", "a.png", "b.png", "book.tif"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    for (const char *output : {"a-fixed.png", "b-fixed.png", "book-fixed.tif"}) {
        // Existence is asserted first because CachedPages also answers 0 for a missing file. Do
        // not read an output's content before the count, as that would load it into the cache
        // again.
        ASSERT_TRUE(Exists(work_ / output)) << output;
        EXPECT_EQ(0u, CachedPages(work_ / output)) << output;
    }
}

// Goes through four situations in one folder, each building on the files left by the one before:
// an existing output, --force, an output that is also an input, and two inputs that share an
// output name.
TEST_F(ToolCli, NeverReplacesAFileUnlessTold)
{
    Copy("upright.png", "a.png");
    // The text is no image, so any write by the tool is bound to change it.
    ASSERT_TRUE(WriteFile(work_ / "a-fixed.png", "keep me"));
    Finished refused = Tool({"fix", "a.png"});
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("autorotate: a.png: a-fixed.png exists")) << refused.err;
    EXPECT_EQ("keep me", ReadFile(work_ / "a-fixed.png"));

    Finished forced = Tool({"fix", "--force", "a.png"});
    EXPECT_EQ(0, forced.exitCode) << forced.err;
    EXPECT_NE("keep me", ReadFile(work_ / "a-fixed.png"));

    // an input of the same run is never an output, even with --force
    Copy("second.png", "a-fixed.png");
    // a-fixed.png now holds a real page and is both the second input and the name that a.png's
    // output would take. The bytes are kept to show that it stays untouched.
    std::string before = ReadFile(work_ / "a-fixed.png");
    Finished clash = Tool({"fix", "--force", "a.png", "a-fixed.png"});
    EXPECT_EQ(1, clash.exitCode);
    EXPECT_NE(std::string::npos, clash.err.find("is an input of this run")) << clash.err;
    EXPECT_EQ(before, ReadFile(work_ / "a-fixed.png"));

    // two inputs of one name into one folder: the second is refused, not mixed up
    ASSERT_EQ(0, mkdir((work_ / "sub").c_str(), 0755));
    Copy("second.png", "sub/a.png");
    // Both inputs lead to out/a.png. The first still gets its output, while the clash makes the
    // whole run end with 1.
    Finished twins = Tool({"deskew", "a.png", "sub/a.png", "-o", "out/"});
    EXPECT_EQ(1, twins.exitCode);
    EXPECT_NE(std::string::npos, twins.err.find("also the output of a.png")) << twins.err;
    EXPECT_TRUE(Exists(work_ / "out/a.png"));
    // A leading dot is the mark of a temporary file in these tests, so none may remain after the
    // refusals.
    for (const std::string &name : Files()) EXPECT_NE('.', name[0]) << name;
}

// Checks that the content changes while the name and the permissions stay, and that a file of
// several pages is turned down.
TEST_F(ToolCli, InPlaceReplacesTheInputAtomically)
{
    Copy("turned.png", "page.png");
    // An unusual mode is set on purpose: a replacement file created with default permissions would
    // hardly end up with 0640 by chance.
    chmod((work_ / "page.png").c_str(), 0640);
    std::string before = ReadFile(work_ / "page.png");
    Finished run = Tool({"orient", "--in-place", "page.png"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(before, ReadFile(work_ / "page.png"));
    EXPECT_EQ((std::vector<std::string>{"page.png"}), Files());
    struct stat info;
    ASSERT_EQ(0, stat((work_ / "page.png").c_str(), &info));
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(0640u, info.st_mode & 0777);
    Finished upright = Tool({"measure", "--json", "page.png"});
    // The comma belongs to the search text: it ends the number, so that a value such as 0.5 does
    // not pass for 0.
    EXPECT_NE(std::string::npos, upright.out.find("\"turn\":0,")) << upright.out;

    ASSERT_TRUE(WriteFile(work_ / "book.tif", ReadFile(Page("book.tif"))));
    // The book has three pages. The refusal is reported against the input with exit code 1, not as
    // a usage error with 2.
    Finished multi = Tool({"fix", "--in-place", "book.tif"});
    EXPECT_EQ(1, multi.exitCode);
    EXPECT_NE(std::string::npos, multi.err.find("autorotate: book.tif: --in-place takes single-page files")) << multi.err;
}

// Puts one good page in front of six inputs that fail in different ways, and expects a message for
// each failure and a normal output for the good page.
TEST_F(ToolCli, BadInputsAreNamedAndTheOthersGoOn)
{
    Copy("upright.png", "good.png");
    std::string png = ReadFile(Page("upright.png"));
    // The first third of the file keeps the PNG signature and header, so this input looks like an
    // image until its pixel data is loaded.
    ASSERT_TRUE(WriteFile(work_ / "truncated.png", png.substr(0, png.size() / 3)));
    ASSERT_TRUE(WriteFile(work_ / "text.png", "this is not an image\n"));
    ASSERT_TRUE(WriteFile(work_ / "empty.png", ""));
    // This document has a page tree with no pages in it, so there is nothing to work on although
    // the file is a PDF.
    ASSERT_TRUE(WriteFile(work_ / "empty.pdf", "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                               "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                                               "trailer<</Root 1 0 R>>\n%%EOF\n"));
    ASSERT_EQ(0, mkdir((work_ / "folder.png").c_str(), 0755));
    // missing.png is never created; the other five names exist but hold no usable page.
    const char *bad[] = {"missing.png", "truncated.png", "text.png", "empty.png", "empty.pdf", "folder.png"};
    std::vector<std::string> args = {"fix", "good.png"};
    args.insert(args.end(), std::begin(bad), std::end(bad));
    Finished run = Tool(args);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("good.png: turned 0")) << run.out;
    EXPECT_TRUE(Exists(work_ / "good-fixed.png"));
    for (const char *name : bad) {
        std::string label = std::string("autorotate: ") + name + ": ";
        std::size_t at = run.err.find(label);
        EXPECT_NE(std::string::npos, at) << name << " in:\n" << run.err;
        if (at != std::string::npos) {
            // Demands at least one character between the label and the end of its line. The label
            // for text.png is 22 characters long: if it starts at 0 with nothing after it, the
            // newline is at 22, which is not greater than 22; a one-letter reason moves it to 23.
            EXPECT_GT(run.err.find('\n', at), at + label.size()) << "no reason for " << name;
        }
    }
    // nothing half-written: only the good page's output, no temporaries
    EXPECT_EQ((std::vector<std::string>{"empty.pdf", "empty.png", "folder.png", "good-fixed.png", "good.png",
                                        "text.png", "truncated.png"}),
              Files());
}

// Covers two failures: an output folder that cannot be created, and one that exists but takes no
// files.
TEST_F(ToolCli, UnwritableOutputFolder)
{
    Copy("upright.png", "a.png");
    // A regular file in the middle of the path stops folder creation for root too, so this half
    // works under any user.
    ASSERT_TRUE(WriteFile(work_ / "plainfile", "x"));
    Finished run = Tool({"fix", "a.png", "-o", "plainfile/out/"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("autorotate: plainfile/out/: cannot create the folder")) << run.err;
    // Returning here instead of skipping at the top keeps the first half in force for root.
    if (geteuid() == 0) return;  // root writes into read-only folders
    ASSERT_EQ(0, mkdir((work_ / "locked").c_str(), 0555));
    Finished locked = Tool({"fix", "a.png", "-o", "locked/"});
    EXPECT_EQ(1, locked.exitCode);
    EXPECT_NE(std::string::npos, locked.err.find("cannot write to locked/")) << locked.err;
}

// Pins down the three codes: 0 for success, 1 when an input fails, 2 when the command line itself
// is wrong.
TEST_F(ToolCli, ExitCodes)
{
    Copy("upright.png", "a.png");
    const struct { std::vector<std::string> args; int exitCode; const char *err; } cases[] = {
        {{"measure", "a.png"}, 0, ""},
        {{"measure", "a.png", "nothere.png"}, 1, "autorotate: nothere.png: No such file or directory"},
        {{"straighten", "a.png"}, 2, "unknown command"},
        {{"fix"}, 2, "no input files"},
        {{"fix", "--bogus", "a.png"}, 2, "unknown option"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    for (const auto &c : cases) {
        Finished run = Tool(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.args[0] << ": " << run.err;
        // An empty expected text is found at position 0 of any string, so for those rows only the
        // exit code is really tested.
        EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
    }
    EXPECT_NE(std::string::npos, Tool({"--help"}).out.find("Examples:"));
    // Position 0 means that the version output has to begin with this text, not merely contain it.
    EXPECT_EQ(0u, Tool({"--version"}).out.find("autorotate 0."));
}

// Runs the same job with one worker and with four. After the timings and folder names are evened
// out, the JSON must match in content and order, and so must the bytes of the output files.
TEST_F(ToolCli, JsonIsTheSameForAnyNumberOfWorkers)
{
    ASSERT_TRUE(WriteFile(work_ / "book.tif", ReadFile(Page("book.tif"))));
    Copy("upright.png", "a.png");
    Copy("turned.png", "b.png");
    // Cuts each record from its ms key up to the closing brace, which is kept because the search
    // resumes on it: {"page":1,"ms":12} becomes {"page":1}. Whatever follows ms within a record is
    // dropped as well, so a key printed after it would not be compared.
    auto withoutTimes = [](std::string out) {
        std::string kept;
        for (std::size_t at = 0; at < out.size();) {
            std::size_t ms = out.find(",\"ms\":", at);
            if (ms == std::string::npos) { kept += out.substr(at); break; }
            kept += out.substr(at, ms - at);
            at = out.find('}', ms);
        }
        return kept;
    };
    Finished one = Tool({"fix", "--json", "-j", "1", "book.tif", "a.png", "b.png", "-o", "one/"});
    Finished four = Tool({"fix", "--json", "-j", "4", "book.tif", "a.png", "b.png", "-o", "four/"});
    ASSERT_EQ(0, one.exitCode) << one.err;
    ASSERT_EQ(0, four.exitCode) << four.err;
    // Three pages of the book plus two single pages make five lines.
    EXPECT_EQ(5, CountLines(one.out));
    std::string a = withoutTimes(one.out), b = withoutTimes(four.out);
    // The 5 is the length of "four/". The loop ends because the replacement does not contain the
    // text searched for.
    for (std::size_t at; (at = b.find("four/")) != std::string::npos;) b.replace(at, 5, "one/");
    EXPECT_EQ(a, b);
    for (const std::string &name : ListFolder(work_ / "one"))
        EXPECT_EQ(ReadFile(work_ / "one/" + name), ReadFile(work_ / "four/" + name)) << name;
    std::vector<JsonObject> lines = ParseJsonLines(one.out);
    ASSERT_EQ(5u, lines.size());
    // Lines come in input order, with a book's pages in sequence, so index 2 is the book's third
    // page and indexes 3 and 4 are a.png and b.png.
    EXPECT_EQ(3, lines[2]["page"].number);
    EXPECT_EQ("one/book.tif", lines[2]["output"].text);  // the pages of a TIFF stay one file
    EXPECT_EQ(-90, lines[1]["turn"].number);  // the book's second page is the turned one
}

TEST_F(ToolCli, JsonEscapesNames)
{
    // The name holds quotes, a real tab and a backslash, all of which JSON must escape. It goes to
    // the program as one argument with no shell between, so it needs no quoting here.
    std::string name = "odd \"name\"\t\\.png";
    Copy("upright.png", name);
    Finished run = Tool({"measure", "--json", name});
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<JsonObject> lines = ParseJsonLines(run.out);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(name, lines[0]["input"].text);
}

TEST_F(ToolCli, GuessesAMissingResolutionWithAWarning)
{
    // pHYs is the chunk that carries a PNG's resolution; the pixels stay those of a page made at
    // 150 dpi, which is what the guess should arrive at.
    ASSERT_TRUE(WriteFile(work_ / "nodpi.png", WithoutChunk(ReadFile(Page("upright.png")), "pHYs")));
    Finished run = Tool({"measure", "nodpi.png"});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("autorotate: nodpi.png: no resolution in the file; assuming 150 dpi"))
        << run.err;
    Finished told = Tool({"measure", "--dpi", "150", "nodpi.png"});
    EXPECT_EQ(std::string::npos, told.err.find("assuming")) << told.err;
    // This looks at the first run again: the warning must be the only line on its standard error.
    EXPECT_EQ(1, CountLines(run.err)) << run.err;
    // With -q both the warning and the result line are silenced, and the exit code is left to tell
    // the outcome.
    Finished quiet = Tool({"measure", "-q", "nodpi.png"});
    EXPECT_EQ("", quiet.err);
    EXPECT_EQ("", quiet.out);
}

// Interrupts a running job in both ways of working, once with a single SIGINT and once with two in
// a row. Each time the run must stop early, leave whole files only, and report exactly those.
TEST_F(ToolCli, InterruptCancelsThePagesInHand)
{
    // many files go to worker processes; one file, whatever its pages, starts
    // on the worker thread (-j 1 keeps it alone)
    std::vector<std::string> files = {"fix", "-j", "2", "-o", "out/"};
    // Thirty files, p100.png to p129.png, give two workers enough to do that the signal arrives
    // before the end; the count must agree with pageCount below.
    for (int i = 0; i < 30; ++i) files.push_back(Copy("upright.png", "p" + std::to_string(100 + i) + ".png"));
    ASSERT_TRUE(WriteFile(work_ / "book.tif", ReadFile(Page("book.tif"))));
    const struct { const char *workers; std::vector<std::string> args; int pageCount; } cases[] = {
        {"worker processes", files, 30},
        {"the worker thread", {"fix", "-j", "1", "--split", "-o", "out/", "book.tif"}, 3},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), BuildProgram("autorotate"));
        // The second pass sends the signal twice, since a repeated interrupt must not cut the
        // tidying up short.
        for (int twice = 0; twice < 2; ++twice) {
            Child child(args, work_.Path());
            pid_t pid = child.Pid();
            // Waiting for the first output line ensures that the signal lands in mid-run, with at
            // least one page written and others still to come.
            ASSERT_TRUE(child.WaitForLines(1, 60)) << c.workers << ": no page finished";
            // a killed process that had this PID before left its event behind
            std::string event = "/dev/shm/sem.QORVANTE_CANCELED_EVENT_" + std::to_string(pid);
            // On Linux a named semaphore appears as /dev/shm/sem.NAME. If the run has made none
            // under this PID, a file is planted there, so the check at the end always has
            // something that must have been removed.
            if (!Exists(event)) {
                ASSERT_TRUE(WriteFile(event, std::string(64, '\0')));
            }
            kill(pid, SIGINT);
            if (twice == 1) kill(pid, SIGINT);
            // A run that hangs is killed after 30 seconds and then fails the next check, because
            // exitCode stays -1 for a process ended by a signal.
            Finished done = child.Finish(30);
            // 130 is 128 plus 2, the number of SIGINT. The program has to catch the signal and
            // exit with this code itself; dying from the signal would give -1.
            EXPECT_EQ(130, done.exitCode) << c.workers << ", twice " << twice << ": " << done.err;
            EXPECT_NE(std::string::npos, done.err.find("interrupted")) << c.workers << ": " << done.err;
            std::vector<std::string> written = ListFolder(work_ / "out");
            EXPECT_GE(static_cast<int>(written.size()), 1) << c.workers;
            // Strictly fewer files than pages shows that the interrupt stopped work and did not
            // just change the exit code.
            EXPECT_LT(static_cast<int>(written.size()), c.pageCount) << c.workers;
            // every file there is whole: the tool can read it back
            for (const std::string &name : written) {
                EXPECT_NE('.', name[0]) << c.workers << ", twice " << twice << ": temporary left: " << name;
                Finished check = Tool({"measure", "--json", "out/" + name});
                EXPECT_EQ(0, check.exitCode) << name << ": " << check.err;
            }
            // the pages reported as written are the ones on disk
            EXPECT_EQ(CountLines(done.out), static_cast<int>(written.size())) << c.workers << ": " << done.out;
            // no cancellation event outlives the run: not the worker thread's (this
            // process's), not a leftover under its PID
            EXPECT_FALSE(Exists(event)) << c.workers;
            // The folder must go before the next pass: old files would be counted with the new
            // ones, and would be refused as existing outputs.
            Finished cleanup = RunProgram({"/bin/rm", "-rf", work_ / "out"}, work_.Path());
            EXPECT_EQ(0, cleanup.exitCode);
        }
    }
}

// Makes one page fail beside a good one under three worker set-ups, and checks that the log text
// in the failed page's JSON error is its own.
TEST_F(ToolCli, WhatAWorkerWritesToStandardErrorStaysWithItsPage)
{
    // without a log file the log goes to the worker's standard error; the
    // truncated page fails as it is loaded, after its header was read
    Copy("upright.png", "good.png");
    std::string png = ReadFile(Page("upright.png"));
    ASSERT_TRUE(WriteFile(work_ / "truncated.png", png.substr(0, png.size() / 3)));
    // --force is needed because two of the cases write good-fixed.png into the same folder.
    const std::vector<std::string> log = {"fix", "--force", "--json", "--log-level", "info"};
    const struct { const char *workers; std::vector<std::string> args; } cases[] = {
        {"the worker thread", {"truncated.png"}},
        {"the worker thread, two files", {"-j", "1", "truncated.png", "good.png"}},
        {"worker processes", {"-j", "2", "truncated.png", "good.png"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = log;
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = Tool(args);
        EXPECT_EQ(1, run.exitCode) << c.workers << ": " << run.err;
        std::vector<JsonObject> lines = ParseJsonLines(run.out);
        // The case with a single argument has just one file; the others add -j, its number and a
        // second file, and so expect two records.
        ASSERT_EQ(c.args.size() > 1 ? 2u : 1u, lines.size()) << c.workers << ": " << run.out;
        // truncated.png is named first in each case, and records follow input order, so record 0
        // is the failed page.
        const std::string &error = lines[0]["error"].text;
        EXPECT_NE(std::string::npos, error.find("truncated.png page 1: :FAIL")) << c.workers << ": " << error;
        EXPECT_EQ(std::string::npos, error.find("good.png")) << c.workers << ": " << error;
        // the tool's own messages reach its standard error, the good page's log with its name
        EXPECT_NE(std::string::npos, run.err.find("autorotate: truncated.png: ")) << c.workers << ": " << run.err;
        if (lines.size() > 1) {
            EXPECT_EQ(":OK", lines[1]["status"].text) << c.workers;
            EXPECT_NE(std::string::npos, run.err.find("autorotate: good.png: ")) << c.workers << ": " << run.err;
            EXPECT_NE(std::string::npos, run.err.find("good.png page 1: :OK")) << c.workers << ": " << run.err;
        }
    }
    // No truncated-fixed.png may appear: a page that fails leaves no output and no temporary.
    EXPECT_EQ((std::vector<std::string>{"good-fixed.png", "good.png", "truncated.png"}), Files());
}

// Runs a Lua script through the tool and compares all it prints, then checks that a script that
// raises an error and one that does not exist both give exit code 1.
TEST_F(ToolCli, RunsScriptsInTheHostEnvironment)
{
    Copy("turned.png", "page.png");
    // The script prints its arguments and the types of the globals it is given, then calls
    // AutoRotate on the page. CallBack gathers the status texts, and the last one is printed
    // beside the angle.
    ASSERT_TRUE(WriteFile(work_ / "script.lua",
        "local texts = {}\n"
        "function CallBack(t) texts[#texts + 1] = t end\n"
        "print(arg[0], arg[1], select('#', ...), type(kelhost), type(AutoRotate), type(Deskew))\n"
        "local page = kelhost.load(arg[1])\n"
        "local r = AutoRotate({'IM', page})\n"
        "print(r[2], texts[#texts])\n"
        "assert(require('kelhost') == kelhost)\n"));
    Finished run = Tool({"run", "script.lua", "page.png"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // Lua's print puts tabs between values. The 1 is the number of arguments after the script
    // name, and -90 is the same turn that the commands report for this page.
    EXPECT_EQ("script.lua\tpage.png\t1\ttable\tfunction\tfunction\n-90\tAutoRotate:OK\n", run.out);

    ASSERT_TRUE(WriteFile(work_ / "fails.lua", "error('no luck')\n"));
    Finished failed = Tool({"run", "fails.lua"});
    EXPECT_EQ(1, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.err.find("no luck")) << failed.err;
    Finished missing = Tool({"run", "absent.lua"});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("absent.lua")) << missing.err;
}

// Checks that --log sends the messages to a file, and that --log-level filters what reaches it.
TEST_F(ToolCli, LogsToTheHostLogger)
{
    Copy("upright.png", "a.png");
    Finished run = Tool({"measure", "--log", "host.log", "a.png"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::string log = ReadFile(work_ / "host.log");
    EXPECT_NE(std::string::npos, log.find("pushBitmap")) << log;
    EXPECT_NE(std::string::npos, log.find("a.png page 1: :OK")) << log;
    // A page that succeeds has nothing to say at level error, so the second log must be empty.
    Finished quiet = Tool({"measure", "--log", "quiet.log", "--log-level", "error", "a.png"});
    ASSERT_EQ(0, quiet.exitCode) << quiet.err;
    EXPECT_EQ("", ReadFile(work_ / "quiet.log"));
}

}  // namespace
