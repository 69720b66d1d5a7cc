// ModuleTest.cpp - the built module as the host sees it: its one export, and
// loading it into the stock lua5.1 and luajit interpreters.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Under AddressSanitizer freed memory is held back in its quarantine, so the
// resident set says nothing about what the collector freed.
#if defined(__SANITIZE_ADDRESS__)
#define KEL_MODULE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_MODULE_TEST_ASAN 1
#endif
#endif

namespace {

std::string BuildDir()
{
    return KEL_PLUGIN_BUILD_DIR;
}

// Runs a shell command; its standard output and exit status.
std::string RunCommand(const std::string &command, int *status)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

TEST(PluginModule, ExportsRegisterInEngineOnly)
{
    int status = 0;
    // nm is not instrumented: keep any preloaded sanitizer runtime away from it.
    std::string listing = RunCommand("env -u LD_PRELOAD nm -D --defined-only '" + BuildDir() +
                                         "/lib/kel_AutoRotate.so'",
                                     &status);
    ASSERT_EQ(0, status) << listing;
    std::vector<std::string> symbols;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        symbols.push_back(kind + " " + name);
    }
    EXPECT_EQ(std::vector<std::string>{"T register_in_engine"}, symbols) << listing;
}

// Runs a test script of this folder under the interpreter, with the build
// and source folders as its arguments; it checks what it does itself and
// prints its name and "ok" last, when all was well.
std::string RunScript(const std::string &interpreter, const std::string &script, int *status)
{
    std::string command = std::string("env ") + KEL_PLUGIN_INTERPRETER_ENV + " " + interpreter + " '" +
                          KEL_PLUGIN_SOURCE_DIR + "/tests/plugin/" + script + "' '" + BuildDir() + "' '" +
                          KEL_PLUGIN_SOURCE_DIR + "' 2>&1";
    return RunCommand(command, status);
}

void RunCallPlugin(const std::string &interpreter)
{
    if (interpreter.empty()) GTEST_SKIP() << "interpreter not installed";
    int status = 0;
    std::string output = RunScript(interpreter, "call_plugin.lua", &status);
    EXPECT_EQ(0, status) << output;
    EXPECT_EQ("registered - AutoRotate plug-in\ncall_plugin: ok\n", output);
}

TEST(PluginModule, Lua51LoadsItAndRunsBothFunctions)
{
    RunCallPlugin(KEL_PLUGIN_LUA51);
}

TEST(PluginModule, LuajitLoadsItAndRunsBothFunctions)
{
    RunCallPlugin(KEL_PLUGIN_LUAJIT);
}

// A CallBack that drops or frees the page of the running call, in both
// interpreters, on a real page with the real analysis.
TEST(PluginModule, ACallBackCannotFreeThePageOfTheRunningCall)
{
    for (const std::string interpreter : {KEL_PLUGIN_LUA51, KEL_PLUGIN_LUAJIT}) {
        if (interpreter.empty()) continue;
        int status = 0;
        std::string output = RunScript(interpreter, "hostile_callback.lua", &status);
        EXPECT_EQ(0, status) << interpreter << ": " << output;
        EXPECT_EQ("registered - AutoRotate plug-in\nhostile_callback: ok\n", output) << interpreter;
    }
}

// Results dropped in a loop: the copies are freed as the loop goes, so the
// peak resident set grows by a few copies, not by one a call (before the
// collector was told of the pixels: 250 MB in lua5.1, 390 MB in luajit).
TEST(PluginModule, ResultsDroppedInALoopDoNotPileUp)
{
    const long CopyKb = 1240 * 1754 * 3 / 1024;  // one result of result_loop.lua
    for (const std::string interpreter : {KEL_PLUGIN_LUA51, KEL_PLUGIN_LUAJIT}) {
        if (interpreter.empty()) continue;
        int status = 0;
        std::string output = RunScript(interpreter, "result_loop.lua", &status);
        ASSERT_EQ(0, status) << interpreter << ": " << output;
        long before = 0, after = 0;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            std::sscanf(line.c_str(), "peak kB after the first call: %ld", &before);
            std::sscanf(line.c_str(), "peak kB after the loop: %ld", &after);
        }
        ASSERT_GT(before, 0) << output;
        ASSERT_GE(after, before) << output;
        std::printf("%s: the peak grew by %ld kB over 120 calls (one copy: %ld kB)\n", interpreter.c_str(),
                    after - before, CopyKb);
#if !defined(KEL_MODULE_TEST_ASAN)
        EXPECT_LT(after - before, 8 * CopyKb) << interpreter << ": results pile up";
#endif
    }
}

}  // namespace
