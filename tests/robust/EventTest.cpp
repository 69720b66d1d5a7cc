// EventTest.cpp - the cancellation event across processes: a name left behind
// by a process killed with SIGKILL must not make the next process with that
// name start cancelled; the event is private to its user; another user's
// object planted under a future process's name is refused and never cancels
// it; two PID namespaces whose processes share an id share no event; and a
// program that ends normally leaves no name behind.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/platform/Platform.h"
#include "tests/robust/RobustSupport.h"

namespace {

std::string EventName(pid_t pid) { return "Local\\QORVANTE_CANCELED_EVENT_" + std::to_string(pid); }
std::string EventFile(pid_t pid) { return "/dev/shm/sem.QORVANTE_CANCELED_EVENT_" + std::to_string(pid); }
bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST(CancelEvent, AKilledProcessLeavesNoSignalForTheNextOne)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A host that creates its event, is cancelled, and dies before it can clean up.
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, EventName(getpid()).c_str());
        bool set = event != nullptr && SetEvent(event);
        ssize_t ignored = write(ready[1], set ? "y" : "n", 1);
        (void)ignored;
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(1, read(ready[0], &answer, 1));
    close(ready[0]);
    ASSERT_EQ('y', answer);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The name is left behind, still signalled: nothing could remove it. No
    // live process holds it, so it is no event: a process that gets the id
    // and polls before it has made its own sees no cancel.
    std::string name = EventName(child);
    ASSERT_TRUE(Exists(EventFile(child)));
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));

    // A new host process given the same id creates the event afresh: not signalled.
    HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(fresh, 0));
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(opened, 0)) << "what the plug-in opens is the new event";
    CloseHandle(opened);
    CloseHandle(fresh);
    EXPECT_TRUE(RemoveNamedEvent(name.c_str()));
    EXPECT_FALSE(Exists(EventFile(child)));
}

TEST(CancelEvent, AnotherUserCannotOpenIt)
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    if (!robusttest::TestUser(&uid, &gid, &why)) GTEST_SKIP() << why;
    std::string name = EventName(getpid());
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
        HANDLE foreign = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        _exit(foreign == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "exit 1: the other user opened the event; 3: could not change user";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(event);
    RemoveNamedEvent(name.c_str());
}

// Starts a child that waits for a byte on the returned descriptor before it
// goes on with then(); its process id is known before it does anything, so
// an object can be planted under its event's name first.
pid_t StartWaiting(int *release, const std::function<void()> &then)
{
    int gate[2];
    if (pipe(gate) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(gate[1]);
        char byte = 0;
        if (read(gate[0], &byte, 1) != 1) _exit(3);
        close(gate[0]);
        then();
        _exit(4);
    }
    close(gate[0]);
    *release = gate[1];
    return child;
}

int WaitFor(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CancelEvent, AnotherUsersObjectUnderOurNameIsRefusedAndNeverHeeded)
{
    // Another user plants a signalled semaphore open to everyone under the
    // event name of a process about to start: a stock interpreter running
    // both script functions through kelhost and the plug-in. The host must
    // refuse the name and say so, and no call may be canceled by it.
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    if (!robusttest::TestUser(&uid, &gid, &why)) GTEST_SKIP() << why;
    if (std::string(KEL_ROBUST_LUA51).empty()) GTEST_SKIP() << "no lua5.1";
    char folder[] = "/tmp/kel-squat-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string out = std::string(folder) + "/out", err = std::string(folder) + "/err";
    const std::string environment = KEL_ROBUST_INTERPRETER_ENV;
    int release = -1;
    pid_t victim = StartWaiting(&release, [&] {
        int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0) _exit(5);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        if (!environment.empty()) putenv(const_cast<char *>(environment.c_str()));
        std::string script = std::string(KEL_ROBUST_SOURCE_DIR) + "/tests/plugin/call_plugin.lua";
        execl(KEL_ROBUST_LUA51, KEL_ROBUST_LUA51, script.c_str(), KEL_ROBUST_BUILD_DIR, static_cast<char *>(nullptr));
    });
    ASSERT_GT(victim, 0);
    // The squatter, as the other user: mode 0666, signalled, left behind.
    std::string semaphore = "/QORVANTE_CANCELED_EVENT_" + std::to_string(victim);
    pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
        umask(0);
        sem_t *planted = sem_open(semaphore.c_str(), O_CREAT | O_EXCL, 0666, 1);
        _exit(planted == SEM_FAILED ? 1 : 0);
    }
    ASSERT_EQ(0, WaitFor(squatter)) << "the other user could not plant its object";
    struct stat planted;
    ASSERT_EQ(0, stat(EventFile(victim).c_str(), &planted));
    EXPECT_EQ(uid, planted.st_uid);
    ASSERT_EQ(1, write(release, "x", 1));
    close(release);
    int exitCode = WaitFor(victim);
    std::string stdoutText = ReadFile(out), stderrText = ReadFile(err);
    EXPECT_EQ(0, exitCode) << stdoutText << stderrText;
    EXPECT_NE(std::string::npos, stdoutText.find("call_plugin: ok")) << "a call was canceled: " << stderrText;
    EXPECT_NE(std::string::npos, stderrText.find("kelhost: cannot make this process's cancellation event"))
        << stderrText;
    EXPECT_NE(std::string::npos, stderrText.find("another user (uid " + std::to_string(uid) + ")")) << stderrText;
    EXPECT_EQ(0, stat(EventFile(victim).c_str(), &planted)) << "the other user's object is not ours to remove";
    unlink(EventFile(victim).c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(folder);
}

TEST(CancelEvent, ProcessesOfTwoPidNamespacesWithOneIdShareNoEvent)
{
    // Two processes that are each process 1 of a PID namespace of their own,
    // sharing /dev/shm: the first makes the event of process 1; the second
    // is refused that name (and told why) and can neither open nor signal
    // the first one's event.
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot make PID namespaces";
    const std::string name = EventName(1);
    // Runs body as process 1 of a new PID namespace; answers its exit code.
    auto inNewNamespace = [](const std::function<int()> &body) {
        pid_t outer = fork();
        if (outer == 0) {
            if (unshare(CLONE_NEWPID) != 0) _exit(90);
            pid_t inner = fork();
            if (inner == 0) _exit(getpid() == 1 ? body() : 91);
            _exit(WaitFor(inner));
        }
        return outer;
    };
    int firstReady[2], secondDone[2];
    ASSERT_EQ(0, pipe(firstReady));
    ASSERT_EQ(0, pipe(secondDone));
    pid_t first = inNewNamespace([&] {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        char byte = event != nullptr ? 'y' : 'n';
        if (write(firstReady[1], &byte, 1) != 1 || event == nullptr) return 10;
        if (read(secondDone[0], &byte, 1) != 1) return 11;
        bool untouched = WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
        CloseHandle(event);
        RemoveNamedEvent(name.c_str());
        return untouched ? 0 : 12;
    });
    ASSERT_GT(first, 0);
    char ready = 0;
    ASSERT_EQ(1, read(firstReady[0], &ready, 1));
    ASSERT_EQ('y', ready) << "the first namespace could not make its event";
    pid_t second = inNewNamespace([&] {
        HANDLE mine = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        if (mine != nullptr) return 20;
        if (std::string(NamedEventProblem()).find("live process") == std::string::npos) return 21;
        HANDLE theirs = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        if (theirs != nullptr) {
            SetEvent(theirs);
            return 22;
        }
        return 0;
    });
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, WaitFor(second)) << "20: it made the event anew, 21: no reason given, 22: it opened the other's";
    ASSERT_EQ(1, write(secondDone[1], "x", 1));
    EXPECT_EQ(0, WaitFor(first)) << "12: the first namespace's event was signalled";
    EXPECT_FALSE(Exists(EventFile(1)));
    for (int fd : {firstReady[0], firstReady[1], secondDone[0], secondDone[1]}) close(fd);
}

TEST(CancelEvent, ProgramsThatEndLeaveNoName)
{
    // The tool, and a stock interpreter running the plug-in through kelhost.
    robusttest::Outcome tool = robusttest::Run({KEL_ROBUST_TOOL, "run", "/dev/null"}, "/", uid_t(-1), gid_t(-1), {}, 60);
    EXPECT_EQ(0, tool.exitCode) << tool.err;
    EXPECT_FALSE(Exists(EventFile(tool.pid))) << tool.err;
    if (std::string(KEL_ROBUST_LUA51).empty()) return;
    std::string environment = KEL_ROBUST_INTERPRETER_ENV;
    robusttest::Outcome lua = robusttest::Run(
        {KEL_ROBUST_LUA51, std::string(KEL_ROBUST_SOURCE_DIR) + "/tests/plugin/call_plugin.lua", KEL_ROBUST_BUILD_DIR},
        "/", uid_t(-1), gid_t(-1), environment.empty() ? std::vector<std::string>{} : std::vector<std::string>{environment},
        60);
    EXPECT_EQ(0, lua.exitCode) << lua.err;
    EXPECT_NE(std::string::npos, lua.out.find("call_plugin: ok")) << lua.out;
    EXPECT_FALSE(Exists(EventFile(lua.pid)));
}

}  // namespace
