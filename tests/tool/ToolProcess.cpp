// ToolProcess.cpp - child processes and temporary folders for the tool's tests.
#include "tests/tool/ToolProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

// The programs lie beside the test itself (every executable goes to bin/).
std::string BuildProgram(const char *name)
{
    char self[4096];
    // readlink adds no terminating null, so the string is built from the returned length. From
    // /b/bin/some-test, the part up to and including the last slash plus gen-page gives
    // /b/bin/gen-page.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, static_cast<std::size_t>(length));
        return path.substr(0, path.rfind('/') + 1) + name;
    }
    const char *build = std::getenv("KEL_BUILD_DIR");
    return std::string(build != nullptr ? build : "build") + "/bin/" + name;
}

Child::Child(const std::vector<std::string> &argv, const std::string &folder)
{
    int out[2], err[2];
    // The child's original pipe ends close by themselves at execv, while the dup2 copies on stdout
    // and stderr don't inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        // This comes before execv, so a relative argv[0] is looked up from folder. Exit code 126
        // means the folder could not be entered, 127 that the program could not be started.
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // An ignored SIGINT would stay ignored across execv.
        signal(SIGINT, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and Pump would never see
    // the pipes close.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Child::~Child()
{
    // Finish sets pid_ to -1 once it has reaped the child, so this ends only a program that was
    // never waited for.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

// One round of reading; false when both pipes are closed.
bool Child::Pump(int timeoutMs)
{
    // poll skips negative descriptors, so a pipe already closed can keep its slot.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    int ready = poll(fds, 2, timeoutMs);
    // A quiet or interrupted round still counts as open; the callers check their own deadline
    // between rounds.
    if (ready <= 0) return true;
    int *owners[2] = {&outFd_, &errFd_};
    std::string *sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up without data also sets revents; the read then returns 0 and the pipe is closed
        // below.
        if (*owners[i] < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t got = read(*owners[i], buffer, sizeof buffer);
        if (got > 0) sinks[i]->append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR) {
            close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Child::WaitForLines(int lines, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (CountLines(out_) < lines) {
        if (std::chrono::steady_clock::now() > end) return false;
        // With both pipes closed no further line can come, so the count so far decides.
        if (!Pump(100)) return CountLines(out_) >= lines;
    }
    return true;
}

Finished Child::Finish(int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Output is drained before waitpid, because a program blocked on a full pipe would never exit.
    while (Pump(100)) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            break;
        }
    }
    Finished done;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    // Once reaped, the number may go to another process, which the destructor must not kill.
    pid_ = -1;
    if (WIFEXITED(status)) done.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) done.signal = WTERMSIG(status);
    done.out = out_;
    done.err = err_;
    return done;
}

Finished RunProgram(const std::vector<std::string> &argv, const std::string &folder, int timeoutSeconds)
{
    Child child(argv, folder);
    return child.Finish(timeoutSeconds);
}

TempFolder::TempFolder()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tool-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

void RemoveTree(const std::string &path)
{
    struct stat info;
    // lstat doesn't follow links, so a link to a folder is unlinked and its target's content
    // stays.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // Without owner permissions the folder could not be listed or emptied.
        chmod(path.c_str(), 0700);
        for (const std::string &name : ListFolder(path)) RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TempFolder::~TempFolder()
{
    if (!path_.empty()) RemoveTree(path_);
}

bool Exists(const std::string &path)
{
    struct stat info;
    // A link whose target is gone still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, just like an empty file.
    bytes << file.rdbuf();
    return bytes.str();
}

bool WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    return static_cast<bool>(file);
}

std::vector<std::string> ListFolder(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *folder = opendir(path.c_str())) {
        while (dirent *entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(folder);
    }
    // readdir promises no order; sorting makes results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

int CountLines(const std::string &text)
{
    // An unfinished last line isn't counted: "a\nb" gives 1, so WaitForLines waits for whole
    // lines.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace tooltest
