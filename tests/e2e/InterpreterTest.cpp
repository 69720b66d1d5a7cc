// InterpreterTest.cpp - the plug-in under the stock interpreters: a few
// generated pages, corrected by correct-pages.lua run with lua5.1 and luajit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

extern char **environ;

namespace {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not run or end normally
    std::string output;  // standard output and standard error together
};

// This process's environment, plus the preload of the sanitizer runtimes
// when the build has them (the interpreters are not instrumented).
std::vector<char *> InterpreterEnvironment()
{
    static std::string preload = KEL_E2E_INTERPRETER_ENV;
    std::vector<char *> variables;
    for (char **v = environ; *v != nullptr; ++v)
        if (preload.empty() || std::strncmp(*v, "LD_PRELOAD=", 11) != 0) variables.push_back(*v);
    if (!preload.empty()) variables.push_back(preload.data());
    variables.push_back(nullptr);
    return variables;
}

// Runs program with arguments, no shell between, and collects its output.
RunResult RunProgram(const std::vector<std::string> &argv)
{
    RunResult result;
    std::vector<char *> environment = InterpreterEnvironment();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    close(pipeEnds[0]);
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// The pages every interpreter corrects, made once per process: A4 pages the
// generated-page tests know the answers for (same page descriptions and seeds).
// Each entry: function, path, wanted angle, tolerance, tolerance of the copy.
const std::vector<std::string> &PageArguments()
{
    static std::vector<std::string> arguments = [] {
        struct Page { const char *name; pagegen::Layout layout; double skew; int turns; unsigned seed;
                      const char *function; const char *want; const char *tolerance; const char *level; };
        const Page pages[] = {
            {"prose-clockwise", pagegen::Layout::Prose, 0.0, 1, 11, "AutoRotate", "-90", "0", "0.15"},
            {"prose-skew-minus-4", pagegen::Layout::Prose, -4.0, 0, 23, "Deskew", "-4", "0.15", "0.1"},
#ifndef KEL_E2E_FEW_PAGES
            {"columns-half-turn", pagegen::Layout::TwoColumns, 0.0, 2, 12, "AutoRotate", "180", "0", "0.15"},
            {"sparse-skew-6", pagegen::Layout::Sparse, 6.0, 0, 23, "Deskew", "6", "1", "1"},
#endif
        };
        std::vector<std::string> list;
        for (const Page &p : pages) {
            pagegen::PageSpec pageSpec;  // A4 at 300 dpi by default
            pageSpec.layout = p.layout;
            pageSpec.skewDegrees = p.skew;
            pageSpec.quarterTurns = p.turns;
            pageSpec.noise = 0.5;
            pageSpec.seed = p.seed;
            list.insert(list.end(), {p.function, e2e::SaveGeneratedPage(pageSpec, p.name), p.want, p.tolerance, p.level});
        }
        return list;
    }();
    return arguments;
}

class StockInterpreter : public testing::TestWithParam<const char *> {};

TEST_P(StockInterpreter, CorrectsThePagesRight)
{
    std::string interpreter = GetParam();
    if (interpreter.empty()) GTEST_SKIP() << "interpreter not found at configure time";
    for (size_t i = 1; i < PageArguments().size(); i += 5) ASSERT_FALSE(PageArguments()[i].empty());

    std::vector<std::string> argv = {interpreter, std::string(KEL_E2E_SOURCE_DIR) + "/tests/e2e/correct-pages.lua",
                                     e2e::LibraryFolder()};
    argv.insert(argv.end(), PageArguments().begin(), PageArguments().end());
    RunResult r = RunProgram(argv);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("registered - AutoRotate plug-in\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("all pages right")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Lua51, StockInterpreter, testing::Values(KEL_E2E_LUA51, KEL_E2E_LUAJIT),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return info.index == 0 ? std::string("lua51") : std::string("luajit");
                         });

}  // namespace
