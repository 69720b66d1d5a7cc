// ToolProcess.h - running real programs from the tests: the autorotate
// program, gen-page and the vips command line, in a temporary folder.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tooltest {

struct Finished {
    int exitCode = -1;     // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

// bin/NAME of the build that made this test.
std::string BuildProgram(const char *name);

// Runs argv[0] (a path) in folder with argv; kills it after timeoutSeconds.
Finished RunProgram(const std::vector<std::string> &argv, const std::string &folder, int timeoutSeconds = 120);

// A started program whose output is read as it comes.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::string &folder);
    ~Child();
    pid_t Pid() const { return pid_; }
    // Reads until out holds at least lines newlines or the program ends; false on time-out.
    bool WaitForLines(int lines, int timeoutSeconds);
    // Reads everything until the program ends (killing it after timeoutSeconds).
    Finished Finish(int timeoutSeconds);
    const std::string &Out() const { return out_; }

private:
    bool Pump(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
};

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string &Path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool Exists(const std::string &path);
std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &bytes);
std::vector<std::string> ListFolder(const std::string &path);  // sorted, without . and ..
int CountLines(const std::string &text);

}  // namespace tooltest
