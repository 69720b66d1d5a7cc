// ModuleTest.cpp - the built module as the host sees it: its one export, and
// loading it into the stock lua5.1 and luajit interpreters.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Runs call_plugin.lua under the interpreter; it checks the result tables
// and the texts itself, and prints its last line only when all was well.
void RunCallPlugin(const std::string &interpreter)
{
    if (interpreter.empty()) GTEST_SKIP() << "interpreter not installed";
    int status = 0;
    std::string command = std::string("env ") + KEL_PLUGIN_INTERPRETER_ENV + " " + interpreter + " '" + KEL_PLUGIN_SOURCE_DIR + "/tests/plugin/call_plugin.lua' '" +
                          BuildDir() + "' 2>&1";
    std::string output = RunCommand(command, &status);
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

}  // namespace
