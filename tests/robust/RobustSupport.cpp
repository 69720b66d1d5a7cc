// RobustSupport.cpp - see RobustSupport.h.
#include "tests/robust/RobustSupport.h"

#if defined(KEL_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"

namespace robusttest {

// Gives the robustness tests their tools: a synthetic text page to correct, readings of a
// process's memory, descriptors, children and events, and a way to run a program and collect its
// result. The readings come fresh from /proc and /dev/shm on each call, mostly through one
// folder-listing helper, and nothing is kept between calls. A process that cannot be read shows up
// as -1 or as a missing entry, so callers must tell that apart from a real value. The second-user
// helper uses the program runner to create its account.
int LeakCheck()
{
#if defined(KEL_ASAN)
    return __lsan_do_recoverable_leak_check();
#else
    // Without the sanitizer 0 means "not checked", not "no leak".
    return 0;
#endif
}

namespace {

const char *const TestUserName = "kel-test";
const char *const EventPrefix = "sem.QORVANTE_";

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> Folder(const char *path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path);
    if (dir == nullptr) return names;
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Pixels off the page are dropped, because the skew can push a word past an edge.
void Darken(BitmapBuffer *page, int x, int y)
{
    if (x < 0 || y < 0 || x >= page->Width() || y >= page->Height()) return;
    unsigned char *p = page->Pixels() + static_cast<std::size_t>(y) * page->RowBytes() + 3 * x;
    p[0] = p[1] = p[2] = 20;
}

}  // namespace

BitmapBuffer *NewTextPage(int width, int height, int dpi, double skewDegrees, unsigned seed)
{
    BitmapBuffer *page = BitmapBuffer::Create(width, height, dpi);
    if (page == nullptr) return nullptr;
    const double slope = std::tan(skewDegrees * M_PI / 180.0);
    const int margin = width / 10, lineGap = 16, wordHeight = 7;
    // The page draws from its own generator, so the same seed and sizes give the same page on
    // every run.
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        // Takes the high bits, since the low bits of such a generator repeat quickly. The range
        // must not be 0, so the width must be at least 5.
        return static_cast<int>((state >> 16) % static_cast<unsigned>(range));
    };
    for (int top = margin; top + wordHeight < height - margin; top += lineGap) {
        int end = width - margin - next(width / 5);  // ragged right edge
        for (int x = margin; x < end;) {
            int word = 12 + next(30);
            for (int wx = x; wx < x + word && wx < end; ++wx) {
                // Each column moves as a whole, turning about the middle of the page. With width
                // 400 and skew -1.0, column 40 shifts by -3 rows, column 200 by 0 and column 300
                // by +2.
                int shift = static_cast<int>(std::lround(-(wx - width / 2) * slope));
                for (int dy = 0; dy < wordHeight; ++dy) Darken(page, wx, top + dy + shift);
            }
            x += word + 6;
        }
    }
    return page;
}

long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int OpenDescriptors(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return -1;
    closedir(dir);
    // Listing our own descriptors opens one more, which appears in the list.
    return static_cast<int>(Folder(path.c_str()).size()) - (pid == getpid() ? 1 : 0);  // minus the listing's own
}

std::vector<std::string> EventNames()
{
    std::vector<std::string> names;
    for (const std::string &name : Folder("/dev/shm"))
        if (name.compare(0, std::strlen(EventPrefix), EventPrefix) == 0) names.push_back(name);
    return names;
}

std::vector<std::string> StaleEventNames()
{
    std::vector<std::string> stale;
    for (const std::string &name : EventNames()) {
        // The process id is the run of digits ending the name: "..._EVENT_123" gives 123.
        std::size_t digits = name.find_last_not_of("0123456789");
        if (digits == std::string::npos || digits + 1 == name.size()) continue;
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + digits + 1));
        // Signal 0 only probes. EPERM would mean a living process of another user, so ESRCH alone
        // marks the name as stale.
        if (kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    return stale;
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const std::string &name : Folder("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text;
        std::getline(stat, text);
        // The program name stands in parentheses and may itself hold spaces or ")", so parsing
        // starts after the last one: "12 (a) b) S 7" gives state S and parent 7.
        std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    return children;
}

bool TestUser(uid_t *uid, gid_t *gid, std::string *why)
{
    if (geteuid() != 0) {
        *why = "not running as root: cannot act as a second user";
        return false;
    }
    passwd *user = getpwnam(TestUserName);
    if (user == nullptr) {
        Outcome added = Run({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                             TestUserName},
                            "/");
        // The new lookup decides, not useradd's exit code.
        user = getpwnam(TestUserName);
        if (user == nullptr) {
            *why = std::string("no user ") + TestUserName + " and useradd failed: " + added.err;
            return false;
        }
    }
    *uid = user->pw_uid;
    *gid = user->pw_gid;
    return true;
}

// argv[0] must be a path, as execv does not search PATH; a uid of -1 keeps the current user. Exit
// code 126 means the child's setup failed, 127 that the program could not be started.
Outcome Run(const std::vector<std::string> &argv, const std::string &folder, uid_t uid, gid_t gid,
            const std::vector<std::string> &environment, int timeoutSeconds)
{
    Outcome outcome;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(folder.c_str()) != 0) _exit(126);
        if (uid != uid_t(-1)) {
            // Groups go first: after setuid the process no longer has the right to change them.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        }
        for (const std::string &entry : environment) putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    outcome.pid = pid;
    // While the parent held these write ends, the reads below would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    for (int open = 2; open > 0;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > timeoutSeconds) {
            kill(pid, SIGKILL);
            break;
        }
        // Wakes at least twice a second, so a silent program still meets the time limit.
        if (poll(fds, 2, 500) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can be read on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // -1 stands for death by a signal, including the SIGKILL sent at the time limit.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peakKb = usage.ru_maxrss;
    return outcome;
}

}  // namespace robusttest
