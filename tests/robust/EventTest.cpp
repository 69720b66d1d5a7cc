// EventTest.cpp - the cancellation event across processes: a name left behind
// by a process killed with SIGKILL must not make the next process with that
// name start cancelled; the event is private to its user; and a program that
// ends normally leaves no name behind.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // The name is left behind, still signalled: nothing could remove it.
    std::string name = EventName(child);
    ASSERT_TRUE(Exists(EventFile(child)));
    HANDLE stale = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(nullptr, stale);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stale, 0));
    CloseHandle(stale);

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
