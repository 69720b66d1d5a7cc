// InterpreterTest.cpp - the stock lua5.1 and luajit interpreters load
// build/lib/kelhost.so with require and run rotate_page.lua.
#include "tests/lua/LuaTestSupport.h"

#include <array>
#include <cstdio>

#include <sys/wait.h>

namespace {

struct Interpreter {
    const char *name;
    const char *path;  // empty when CMake found none
};

std::string Quote(const std::string &text) { return "'" + text + "'"; }

// Runs command; returns its exit status and fills output with stdout+stderr.
int RunCommand(const std::string &command, std::string *output)
{
    output->clear();
    std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 512> buffer;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output->append(buffer.data(), got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LuaInterpreters, StockInterpretersRequireTheModuleAndRotate)
{
    const Interpreter interpreters[] = {{"lua5.1", KEL_LUA51}, {"luajit", KEL_LUAJIT}};
    const char *source = std::getenv("KEL_SOURCE_DIR");
    std::string script = std::string(source != nullptr ? source : ".") + "/tests/lua/rotate_page.lua";
    for (const Interpreter &interpreter : interpreters) {
        if (interpreter.path[0] == '\0') {
            std::printf("skipped: no %s interpreter on this machine\n", interpreter.name);
            continue;
        }
        ScratchDir dir;
        // The stock interpreters are not instrumented: under the sanitizers
        // their runtimes are preloaded, so the module is checked inside them.
        std::string environment = KEL_INTERPRETER_ENV;
        if (!environment.empty()) environment = "env " + environment + " ";
        std::string output;
        int status = RunCommand(environment + Quote(interpreter.path) + " " + Quote(script) + " " +
                                    Quote(KEL_MODULE_DIR) + " " + Quote(dir.path()),
                                &output);
        EXPECT_EQ(0, status) << interpreter.name << ":\n" << output;
        EXPECT_NE(std::string::npos, output.find("rotate_page: ok")) << interpreter.name << ":\n" << output;
        EXPECT_TRUE(std::filesystem::exists(dir / "page-3.png")) << interpreter.name;
    }
}

}  // namespace
