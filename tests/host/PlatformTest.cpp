// PlatformTest.cpp - the POSIX stand-ins for named events, the GlobalAlloc
// heap and the runtime helpers, on real named semaphores.
#include "host/platform/Platform.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A name no other test (or test run) uses.
std::string UniqueEventName(const char *what)
{
    // The process id keeps runs in different processes apart and the counter keeps calls within
    // one run apart: two calls with "plant" end in _plant_1 and _plant_2 if nothing else asked for
    // a name before or between them.
    static int counter = 0;
    return "Local\\kel_test_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(++counter);
}

// Creates an event for one test and removes its name afterwards.
struct ScopedEvent {
    // Must stay declared before handle: members are initialised in declaration order, and the
    // handle's initialiser reads name.c_str().
    std::string name;
    HANDLE handle;
    // A refused creation leaves handle null instead of failing here, so a test that uses the
    // handle asserts it is not null first.
    explicit ScopedEvent(const char *what, bool initial = false)
        : name(UniqueEventName(what)), handle(CreateEventA(nullptr, TRUE, initial, name.c_str())) {}
    ~ScopedEvent()
    {
        // Closing a handle leaves the name behind, so removing it is a step of its own and comes
        // second, when this handle no longer holds the event.
        if (handle != nullptr) CloseHandle(handle);
        RemoveNamedEvent(name.c_str());
    }
};

// Looks at the event through a fresh handle found by name, as another party would. A missing event
// and an unsignalled one both give false, so a true answer proves more than a false one.
bool IsSignalled(const std::string &name)
{
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (event == nullptr) return false;
    // A timeout of 0 polls without blocking, and as the events here are manual reset, looking does
    // not use up the signal.
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

TEST(PlatformEvent, OpeningAMissingNameGivesNull)
{
    std::string name = UniqueEventName("missing");
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    // With nothing under the name there is nothing to remove, and that too is reported as false.
    EXPECT_FALSE(RemoveNamedEvent(name.c_str()));
}

TEST(PlatformEvent, SetPollResetCycleAcrossHandles)
{
    ScopedEvent host("cycle");
    ASSERT_NE(nullptr, host.handle);
    // The second handle is opened by name, so what passes between the two handles below is state
    // of the event and not of one handle.
    HANDLE plugin = OpenEventA(EVENT_ALL_ACCESS, FALSE, host.name.c_str());
    ASSERT_NE(nullptr, plugin);

    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(plugin, 0));
    EXPECT_TRUE(SetEvent(host.handle));
    EXPECT_TRUE(SetEvent(host.handle));  // a second signal is no second cancellation
    // Manual reset: polling sees the signal and leaves it set.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(plugin, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(plugin, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(host.handle, 0));
    // The reset goes through the opened handle and is then checked through both, the mirror of the
    // signal set through the creating one.
    EXPECT_TRUE(ResetEvent(plugin));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(plugin, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(host.handle, 0));
    EXPECT_TRUE(CloseHandle(plugin));
}

TEST(PlatformEvent, LocalAndGlobalPrefixesNameTheSameEvent)
{
    // Created signalled, so a true answer under another spelling can come only from reaching this
    // same event.
    ScopedEvent host("prefix", true);
    ASSERT_NE(nullptr, host.handle);
    std::string base = host.name.substr(std::strlen("Local\\"));
    EXPECT_TRUE(IsSignalled("Global\\" + base));
    EXPECT_TRUE(IsSignalled(base));
}

TEST(PlatformEvent, InitialStateIsHonoured)
{
    ScopedEvent on("initial_on", true), off("initial_off", false);
    EXPECT_TRUE(IsSignalled(on.name));
    EXPECT_FALSE(IsSignalled(off.name));
}

TEST(PlatformEvent, StaleEventOfACrashedProcessIsReplaced)
{
    // No ScopedEvent here: the name has to outlive its first handle, so the test closes and
    // removes by hand.
    std::string name = UniqueEventName("stale");
    HANDLE crashed = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, crashed);
    SetEvent(crashed);
    CloseHandle(crashed);  // the process dies: its name stays behind, signalled
    struct stat left;
    // The 6 skipped characters are the prefix, five letters and one backslash. Linux keeps a named
    // semaphore as a file sem.NAME under /dev/shm.
    ASSERT_EQ(0, stat(("/dev/shm/sem." + name.substr(6)).c_str(), &left)) << "the leftover is there";
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()))
        << "a leftover no live process holds is no event (its signal must not cancel a newcomer)";

    HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, fresh);
    // The leftover was signalled and the new event was asked for unsignalled, so false here shows
    // that the old state was not taken over.
    EXPECT_FALSE(IsSignalled(name));
    CloseHandle(fresh);
    EXPECT_TRUE(RemoveNamedEvent(name.c_str()));
}

TEST(PlatformEvent, ModeIsOwnerOnlyWhateverTheUmask)
{
    // The three masks clear nothing, the usual write bits, and the owner's own write bit. Under
    // 0277 a file created with mode 0600 comes out as 0400, so a mode passed at creation is not
    // enough to give the 0600 expected below.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        mode_t saved = umask(mask);
        ScopedEvent event("mode");
        // The umask belongs to the whole process, so it is put back before the assertion below can
        // leave the test.
        umask(saved);
        ASSERT_NE(nullptr, event.handle) << "umask " << mask;
        std::string path = "/dev/shm/sem." + event.name.substr(std::strlen("Local\\"));
        struct stat info;
        ASSERT_EQ(0, stat(path.c_str(), &info)) << path;
        EXPECT_EQ(0600u, info.st_mode & 0777u) << "umask " << mask;
        HANDLE again = OpenEventA(EVENT_ALL_ACCESS, FALSE, event.name.c_str());
        EXPECT_NE(nullptr, again) << "umask " << mask;
        if (again != nullptr) CloseHandle(again);
    }
}

TEST(PlatformEvent, UnsafeOrUnsupportedNamesAreRefused)
{
    const std::string tooLong = "Local\\" + std::string(300, 'x');
    // In order: a slash, a second backslash, nothing after the prefix, nothing at all, a directory
    // name, an unknown prefix, and a name beyond the 255 bytes Linux allows a file name.
    const char *names[] = {"Local\\a/b", "Local\\a\\b", "Local\\", "", "Local\\..", "Session\\x", tooLong.c_str()};
    for (const char *name : names) {
        EXPECT_EQ(nullptr, CreateEventA(nullptr, TRUE, FALSE, name)) << name;
        EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name)) << name;
        EXPECT_FALSE(RemoveNamedEvent(name)) << name;
    }
    EXPECT_EQ(nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, nullptr));
}

TEST(PlatformEvent, BadHandlesAndUnsupportedCallsFail)
{
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
    // A pointer that is not null but leads to something other than an event has to be refused as
    // well.
    int notAnEvent[4] = {0, 0, 0, 0};
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(notAnEvent, 0));
    // The event is signalled, so the failure below comes from the timeout of 10 itself and not
    // from a wait that ran out.
    ScopedEvent event("unsupported", true);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event.handle, 10));  // only polls are supported
    std::string autoReset = UniqueEventName("auto");
    // The second argument asks for an auto-reset event, a kind that is refused even under a valid
    // name.
    EXPECT_EQ(nullptr, CreateEventA(nullptr, FALSE, FALSE, autoReset.c_str()));
}

// A signal handler receives just the signal number, so the event reaches it through this global.
HANDLE handlerEvent = nullptr;
void SignalCancel(int)
{
    SetEvent(handlerEvent);
}

TEST(PlatformEvent, SetEventWorksFromASignalHandler)
{
    ScopedEvent event("signal");
    ASSERT_NE(nullptr, event.handle);
    // Set before the handler is installed, so the handler cannot run with a null event.
    handlerEvent = event.handle;
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SignalCancel;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    // raise returns after the handler has run in this thread, so the check below needs no waiting.
    raise(SIGUSR1);
    sigaction(SIGUSR1, &previous, nullptr);
    handlerEvent = nullptr;
    EXPECT_TRUE(IsSignalled(event.name));
}

TEST(PlatformEvent, AnotherProcessCanSignal)
{
    ScopedEvent event("process");
    ASSERT_NE(nullptr, event.handle);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child opens the event by name instead of using the handle it inherited, so the
        // signal takes the route an unrelated process would take.
        HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, event.name.c_str());
        // _exit skips the destructor of event, which would remove the name under the parent, and
        // does not flush output buffers copied by fork. The result travels back as the exit
        // status.
        _exit(opened != nullptr && SetEvent(opened) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit status has a meaning only if the child ended by itself, so a child killed by a
    // signal is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.handle, 0));
}

// The file an event name stands for.
std::string EventFilePath(const std::string &name)
{
    // Expects the Local prefix and cuts it off unchecked: Local\a becomes /dev/shm/sem.a.
    return "/dev/shm/sem." + name.substr(std::strlen("Local\\"));
}

TEST(PlatformEvent, WhatIsUnderTheNameIsTrustedOnlyWhenThisUserMadeItAsAnEvent)
{
    // Objects of this user under an event's name (another user's are in
    // tests/robust/EventTest.cpp): is the name refused to CreateEventA (and
    // why), and does OpenEventA open what is there?
    struct PlantCase {
        const char *what;
        // plants the object; gives a handle to keep open meanwhile, or null
        std::function<HANDLE(const std::string &path, const std::string &name)> plant;
        bool created;             // CreateEventA takes the name over
        // Read only when creation is refused, so the cases that are taken over leave it empty.
        const char *problem;      // else part of NamedEventProblem()
        bool opened;              // OpenEventA opens the planted object
    };
    const PlantCase cases[] = {
        {"a plain semaphore, mode 0666, signalled",
         [](const std::string &, const std::string &name) {
             // With the umask cleared, the mode 0666 reaches the file whole; a usual umask of 022
             // would turn it into 0644.
             mode_t saved = umask(0);
             // sem_open adds the "sem." part of the file name itself, so it gets a slash and the
             // bare name. The last argument, a count of 1, is what makes the semaphore signalled.
             sem_t *plain = sem_open(("/" + name.substr(std::strlen("Local\\"))).c_str(), O_CREAT | O_EXCL, 0666, 1);
             umask(saved);
             EXPECT_NE(SEM_FAILED, plain);
             if (plain != SEM_FAILED) sem_close(plain);
             return HANDLE(nullptr);
         },
         true, "", false},
        {"an event of this process, opened to others (mode 0666)",
         [](const std::string &path, const std::string &name) {
             HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
             EXPECT_NE(nullptr, event);
             // Closed before the loop tries the name, so that what gets judged is a leftover with
             // a wider mode and not an event still held.
             CloseHandle(event);
             EXPECT_EQ(0, chmod(path.c_str(), 0666));
             return HANDLE(nullptr);
         },
         true, "", false},
        {"a symbolic link to an event",
         [](const std::string &path, const std::string &name) {
             // The link needs a real event to point to. Its name is built from the case's own name
             // so that the loop can find and delete it at the end.
             std::string target = name + "_target";
             HANDLE event = CreateEventA(nullptr, TRUE, TRUE, target.c_str());
             EXPECT_NE(nullptr, event);
             CloseHandle(event);
             EXPECT_EQ(0, symlink(EventFilePath(target).c_str(), path.c_str()));
             return HANDLE(nullptr);
         },
         false, "symbolic link", false},
        {"a folder",
         [](const std::string &path, const std::string &) {
             EXPECT_EQ(0, mkdir(path.c_str(), 0700));
             return HANDLE(nullptr);
         },
         false, "not an event", false},
        {"an event another handle of this process holds",
         [](const std::string &, const std::string &name) {
             HANDLE live = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
             EXPECT_NE(nullptr, live);
             // Handed back open: the loop keeps it through both calls, which is what makes the
             // event a held one.
             return live;
         },
         false, "already holds", true},
    };
    for (const PlantCase &c : cases) {
        std::string name = UniqueEventName("plant");
        std::string path = EventFilePath(name);
        HANDLE kept = c.plant(path, name);
        // Opening is tried before creating, because a successful CreateEventA replaces the planted
        // object and there would be nothing left to judge.
        HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        EXPECT_EQ(c.opened, opened != nullptr) << c.what;
        if (opened != nullptr) CloseHandle(opened);
        HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        EXPECT_EQ(c.created, created != nullptr) << c.what << ": " << NamedEventProblem();
        if (created != nullptr) {
            // Several objects were planted signalled, so a timeout shows that the new event did
            // not inherit their state.
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(created, 0)) << c.what << ": the old signal is gone";
            CloseHandle(created);
        } else {
            EXPECT_NE(std::string::npos, std::string(NamedEventProblem()).find(c.problem))
                << c.what << ": " << NamedEventProblem();
        }
        if (kept != nullptr) CloseHandle(kept);
        struct stat info;
        // lstat looks at the entry itself, so a symbolic link is unlinked and not followed. A
        // folder needs rmdir, since unlink refuses directories.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) rmdir(path.c_str());
        else unlink(path.c_str());
        // Only the link case makes this file; in the other cases the call fails and its result is
        // ignored.
        unlink(EventFilePath(name + "_target").c_str());
    }
}

TEST(PlatformEvent, RemovingANameSparesALiveEventOfAnotherProcess)
{
    std::string name = UniqueEventName("live");
    // Two pipes order the processes: ready tells the parent that the child's event exists, and
    // done keeps the child alive, still holding it, until the parent has finished its checks.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        char byte = event != nullptr ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(2);
        _exit(0);  // ends holding it: the name is left behind, stale
    }
    char answer = 0;
    // Blocks until the child has tried to create the event, so the calls below cannot run too
    // early. An answer of 'n' means that the creation failed.
    ASSERT_EQ(1, read(ready[0], &answer, 1));
    ASSERT_EQ('y', answer);
    EXPECT_FALSE(RemoveNamedEvent(name.c_str())) << "the child's event is live";
    EXPECT_EQ(nullptr, CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    EXPECT_NE(std::string::npos, std::string(NamedEventProblem()).find("live process")) << NamedEventProblem();
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_NE(nullptr, opened) << "the same user in the same PID namespace may open it";
    if (opened != nullptr) CloseHandle(opened);
    ASSERT_EQ(1, write(done[1], "x", 1));
    int status = 0;
    // The child has to be gone before the name is tried again, because the same call was refused
    // above while it lived.
    waitpid(child, &status, 0);
    EXPECT_TRUE(RemoveNamedEvent(name.c_str())) << "a leftover goes";
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

int Sign(int value)
{
    // _stricmp promises a sign and not a size, so results are reduced to -1, 0 or 1 before
    // comparing: 7 gives 1 - 0 = 1 and -3 gives 0 - 1 = -1.
    return (value > 0) - (value < 0);
}

TEST(PlatformRuntime, StricmpFoldsCaseAndOrdersAsLowerCase)
{
    struct Case { const char *a, *b; int sign; };
    // A string that is a prefix of the other sorts first, whatever the case. The \xE9 row needs
    // bytes compared as unsigned: 233 is above 'e' (101), while as a signed char it would be -23
    // and sort below.
    const Case cases[] = {
        {"IM", "im", 0}, {"Or", "oR", 0}, {"", "", 0},
        {"a", "B", -1}, {"B", "a", 1}, {"abc", "ABCD", -1}, {"ABCD", "abc", 1},
        // Windows folds to lower case, so '_' (0x5F) sorts before letters.
        {"_", "A", -1}, {"A", "_", 1}, {"\xE9", "e", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.sign, Sign(_stricmp(c.a, c.b))) << c.a << " vs " << c.b;
}

TEST(PlatformRuntime, GlobalAllocZeroFillsWithGptr)
{
    // A size of 0 must still give a block that is not null and can be freed.
    for (std::size_t bytes : {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
        unsigned char *block = static_cast<unsigned char *>(GlobalAlloc(GPTR, bytes));
        ASSERT_NE(nullptr, block) << bytes;
        for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(0, block[i]) << bytes << " at " << i;
        // GlobalFree answers null when it succeeds, so null is the good result here.
        EXPECT_EQ(nullptr, GlobalFree(block));
    }
    EXPECT_EQ(nullptr, GlobalFree(nullptr));
}

// Blocks of a page's size, offered for huge pages or (GMEM_KEL_SMALL_PAGES,
// for a block one thread fills) left on small pages: both usable to their
// last byte and zero-filled when asked; an offered block starts on a huge
// page's boundary.
TEST(PlatformRuntime, GlobalAllocGivesLargeBlocksOnEitherPages)
{
    // 9 MiB and 123 bytes, 9437307 in all, is no whole number of pages, so the last byte lies
    // inside a partly used page.
    const std::size_t bytes = (std::size_t(9) << 20) + 123;
    for (UINT pages : {UINT(0), GMEM_KEL_SMALL_PAGES}) {
        for (UINT fill : {GMEM_FIXED, GPTR}) {
            unsigned char *block = static_cast<unsigned char *>(GlobalAlloc(fill | pages, bytes));
            ASSERT_NE(nullptr, block) << pages << " " << fill;
            if (fill == GPTR) {
                // Steps of 4093 are just under a 4096-byte page, so no page is stepped over, at a
                // small part of the cost of reading each byte.
                for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(0, block[i]) << i;
                // The steps end at offset 9434365, short of the last byte at 9437306, which
                // therefore gets its own check.
                EXPECT_EQ(0, block[bytes - 1]);
            }
            // The boundary is 2 MiB. Blocks on small pages are promised no such alignment, so it
            // is not checked for them.
            if (pages == 0) {
                EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % (std::size_t(2) << 20));
            }
            // Writing the first and last byte shows that the block is writable at both ends, also
            // for the fill that makes no promise about its contents.
            block[0] = 1;
            block[bytes - 1] = 2;
            EXPECT_EQ(nullptr, GlobalFree(block));
        }
    }
}

TEST(PlatformRuntime, ProcessIdAndSleep)
{
    EXPECT_EQ(static_cast<int>(getpid()), _getpid());
    // Checks no more than that both calls return; how long they take is not measured, as that
    // would depend on the machine's load.
    Sleep(0);
    Sleep(1);
}

}  // namespace
