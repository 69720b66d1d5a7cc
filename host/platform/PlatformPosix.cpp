// PlatformPosix.cpp - POSIX stand-ins for the Windows calls in Platform.h.
//   OpenEventA, CreateEventA, SetEvent, ResetEvent, WaitForSingleObject,
//   CloseHandle, GlobalAlloc, GlobalFree, Sleep, _getpid, _stricmp,
//   RemoveNamedEvent, NamedEventProblem, StartThread, JoinThread (pthreads)
// Method: a named event is a process-shared semaphore in a file of the
//   system's semaphore folder: "Local\NAME" and "Global\NAME" (and a bare
//   "NAME") all name /dev/shm/sem.NAME, where sem_open would look, so the
//   semaphore comes first in the file; a header after it names the creating
//   process and its PID namespace. The count is the state: above zero =
//   signalled. The event is manual-reset, so a poll only reads the count
//   (sem_getvalue) and never takes the signal away; ResetEvent drains the
//   count to zero; SetEvent adds one.
// Trust: the creator makes the file under a name of its own (mode 0600,
//   flock-ed for as long as its handle is open) and links it to the event's
//   name, which never replaces anything. A name already taken is taken over
//   only when its file is this user's and no live process holds it (a
//   leftover of a crash); another user's object, a live one (a process of
//   another PID namespace whose id is the same) or anything that is not a
//   plain file is refused, and NamedEventProblem() says why. OpenEventA
//   opens only files of this user, closed to others, made by CreateEventA
//   in this PID namespace and still held by a live process: an object
//   planted by someone else, or the leftover of a crash, is no event.
// Invariants: a HANDLE is an EventHandle tagged with EventMagic; every call
//   checks the tag, so a null or foreign handle fails instead of crashing.
//   SetEvent does nothing but read the tag and call sem_post, both
//   async-signal-safe, so a signal handler may cancel a running correction.
#include "host/platform/Platform.h"
#include "host/platform/HugeBlocks.h"
#include "host/platform/PlatformThreads.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef KEL_FAULT_INJECTION
// Test builds only: a test program that defines this hook decides, allocation
// by allocation, which one fails (site 2 = the GlobalAlloc heap, on which the
// bitmap library keeps every bitmap and its pixels).
extern "C" bool KelFailAllocation(int site) __attribute__((weak));
#endif

namespace {

const unsigned EventMagic = 0x4B455645u;      // tags a live event handle
const uint32_t EventFileMagic = 0x4B454631u;  // a file made by CreateEventA
const char *const SemaphoreFolder = "/dev/shm/";
// "/dev/shm/sem." takes 13 of the system's 255-byte name limit; keep clear of it.
const std::size_t MaxEventNameBytes = 200;
const std::size_t EventPathBytes = MaxEventNameBytes + 32;
const int CreateAttempts = 4;  // a name freed of a leftover may be taken again meanwhile

// The file behind an event. The semaphore comes first, where sem_open maps it.
struct EventFile {
    sem_t semaphore;
    uint32_t magic;             // EventFileMagic
    int32_t creatorPid;         // as the creator's own PID namespace counts
    uint64_t creatorNamespace;  // inode of that namespace, 0 when unknown
};

struct EventHandle {
    unsigned magic;
    sem_t *semaphore;  // inside file
    EventFile *file;   // the shared mapping
    int creatorFd;     // the creator's descriptor, flock-ed while it lives; -1 for an opened event
};

thread_local char eventProblem[256];  // NamedEventProblem()

void SetEventProblem(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SetEventProblem(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(eventProblem, sizeof eventProblem, format, arguments);
    va_end(arguments);
}

// Writes the semaphore name for a Windows event name into out ("/NAME").
// False for names that cannot be mapped safely: empty, too long, or holding a
// further '\' or '/' (which would reach outside the semaphore namespace).
bool MapEventName(const char *name, char *out, std::size_t outSize)
{
    out[0] = '\0';
    if (name == nullptr) return false;
    const char *base = name;
    if (std::strncmp(name, "Local\\", 6) == 0) base = name + 6;
    else if (std::strncmp(name, "Global\\", 7) == 0) base = name + 7;
    std::size_t length = std::strlen(base);
    if (length == 0 || length > MaxEventNameBytes || length + 2 > outSize) return false;
    if (std::strpbrk(base, "\\/") != nullptr) return false;
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return false;
    out[0] = '/';
    std::memcpy(out + 1, base, length + 1);
    return true;
}

// The file of an event name: /dev/shm/sem.NAME. False as MapEventName.
bool EventPath(const char *name, char *out, std::size_t outSize)
{
    char mapped[MaxEventNameBytes + 2];
    if (!MapEventName(name, mapped, sizeof mapped)) {
        SetEventProblem("the name cannot be an event's name");
        return false;
    }
    std::snprintf(out, outSize, "%ssem.%s", SemaphoreFolder, mapped + 1);
    return true;
}

// This process's PID namespace (the inode of /proc/self/ns/pid), 0 when
// unknown. Read each time: a fork may be in a namespace of its own.
uint64_t PidNamespace()
{
    struct stat info;
    if (stat("/proc/self/ns/pid", &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_ino);
}

EventHandle *AsEvent(HANDLE handle)
{
    EventHandle *event = static_cast<EventHandle *>(handle);
    if (event == nullptr || event->magic != EventMagic) return nullptr;
    return event;
}

// The files this process made and still holds (each module with its own copy
// of this code keeps its own list).
struct FileId {
    dev_t device;
    ino_t inode;
};
std::mutex creationsMutex;
std::vector<FileId> creations;

bool SameFile(const FileId &a, const struct stat &b)
{
    return a.device == b.st_dev && a.inode == b.st_ino;
}

bool IsOwnCreation(const struct stat &info)
{
    std::lock_guard<std::mutex> guard(creationsMutex);
    for (const FileId &id : creations)
        if (SameFile(id, info)) return true;
    return false;
}

void NoteCreation(int fd, bool add)
{
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    std::lock_guard<std::mutex> guard(creationsMutex);
    for (std::size_t i = 0; i < creations.size(); ++i) {
        if (!SameFile(creations[i], info)) continue;
        if (!add) creations.erase(creations.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    if (add) creations.push_back({info.st_dev, info.st_ino});
}

// Gives: a new handle owning the mapping (and creatorFd), or null (both are
// released then).
HANDLE WrapEvent(EventFile *file, int creatorFd)
{
    EventHandle *event = static_cast<EventHandle *>(std::malloc(sizeof(EventHandle)));
    if (event == nullptr) {
        SetEventProblem("out of memory");
        munmap(file, sizeof(EventFile));
        if (creatorFd >= 0) close(creatorFd);
        return nullptr;
    }
    if (creatorFd >= 0) NoteCreation(creatorFd, true);
    event->magic = EventMagic;
    event->semaphore = &file->semaphore;
    event->file = file;
    event->creatorFd = creatorFd;
    return event;
}

void *RunThread(void *record)
{
    PlatformThread *thread = static_cast<PlatformThread *>(record);
    thread->entry(thread->argument);
    return nullptr;
}

EventFile *MapEventFile(int fd)
{
    void *memory = mmap(nullptr, sizeof(EventFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<EventFile *>(memory);
}

// True when the open file is an event this process may trust: a plain file
// of this user that no one else may open, made by CreateEventA in this PID
// namespace.
bool IsTrustedEventFile(int fd, const EventFile *file)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return false;
    if ((info.st_mode & 077) != 0 || info.st_size < static_cast<off_t>(sizeof(EventFile))) return false;
    if (file->magic != EventFileMagic) return false;
    uint64_t own = PidNamespace();
    return file->creatorNamespace == 0 || own == 0 || file->creatorNamespace == own;
}

// What is at path when the name is taken. Removed: a leftover (this user's,
// held by no live process) was removed, or the name is free again; Refused:
// the object is another user's, live, or no plain file (NamedEventProblem()
// says which); OwnLive: this process holds it.
enum class TakenName { Removed, Refused, OwnLive };

TakenName ClearTakenName(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return TakenName::Removed;
        SetEventProblem(errno == ELOOP ? "the name is taken by a symbolic link"
                                       : "the name is taken by an object this process cannot open (%s)",
                        std::strerror(errno));
        return TakenName::Refused;
    }
    TakenName answer = TakenName::Refused;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        SetEventProblem("the name is taken by something that is not an event");
    } else if (info.st_uid != geteuid()) {
        SetEventProblem("the name is taken by an object of another user (uid %u)", static_cast<unsigned>(info.st_uid));
    } else if (IsOwnCreation(info)) {
        SetEventProblem("this process already holds an event of that name");
        answer = TakenName::OwnLive;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        EventFile header{};
        bool known = pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                     header.magic == EventFileMagic;
        if (known)
            SetEventProblem("the name is held by another live process (process %d of %s PID namespace)",
                            static_cast<int>(header.creatorPid),
                            header.creatorNamespace == PidNamespace() ? "this" : "another");
        else
            SetEventProblem("the name is held by another live process");
    } else {
        // A leftover of a process that ended without removing it (its lock
        // went with it): removed, if the name still means this file.
        struct stat now;
        if (lstat(path, &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino) unlink(path);
        answer = TakenName::Removed;
    }
    close(fd);
    return answer;
}

// A new event file under a name no one else knows, flock-ed; -1 on failure.
int NewEventFile(BOOL initialState, char *path, std::size_t pathSize, EventFile **mapped)
{
    static std::atomic<unsigned> counter{0};
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::snprintf(path, pathSize, "%s.kel-new-event-%d-%u-%ld", SemaphoreFolder, static_cast<int>(getpid()),
                  counter.fetch_add(1), static_cast<long>(now.tv_nsec));
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetEventProblem("cannot create an event in %s (%s)", SemaphoreFolder, std::strerror(errno));
        return -1;
    }
    EventFile *file = nullptr;
    // fchmod: exactly 0600 whatever the umask
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(EventFile)) != 0 || (file = MapEventFile(fd)) == nullptr ||
        sem_init(&file->semaphore, 1, initialState ? 1u : 0u) != 0 || flock(fd, LOCK_EX) != 0) {
        SetEventProblem("cannot create an event in %s (%s)", SemaphoreFolder, std::strerror(errno));
        if (file != nullptr) munmap(file, sizeof(EventFile));
        unlink(path);
        close(fd);
        return -1;
    }
    file->magic = EventFileMagic;
    file->creatorPid = static_cast<int32_t>(getpid());
    file->creatorNamespace = PidNamespace();
    *mapped = file;
    return fd;
}

}  // namespace

HANDLE OpenEventA(DWORD, BOOL, const char *name)
{
    char path[EventPathBytes];
    if (!EventPath(name, path, sizeof path)) return nullptr;
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    EventFile *file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(sizeof(EventFile)))
        file = MapEventFile(fd);
    HANDLE handle = nullptr;
    // A file no live process holds (its creator's lock went with it) is a
    // leftover, no event: as on Windows, an event lasts only while a handle
    // to it is open, and a dead process's signal must not cancel the work of
    // a process that later gets its PID.
    if (file != nullptr && IsTrustedEventFile(fd, file) && flock(fd, LOCK_SH | LOCK_NB) != 0) {
        handle = WrapEvent(file, -1);
    } else if (file != nullptr) {
        munmap(file, sizeof(EventFile));
    }
    close(fd);
    return handle;
}

HANDLE CreateEventA(void *, BOOL manualReset, BOOL initialState, const char *name)
{
    char path[EventPathBytes];
    if (!manualReset) {
        SetEventProblem("only manual-reset events are supported");
        return nullptr;
    }
    if (!EventPath(name, path, sizeof path)) return nullptr;
    char temporary[EventPathBytes];
    EventFile *file = nullptr;
    int fd = NewEventFile(initialState, temporary, sizeof temporary, &file);
    if (fd < 0) return nullptr;
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        if (link(temporary, path) == 0) {
            unlink(temporary);
            return WrapEvent(file, fd);
        }
        if (errno != EEXIST) {
            SetEventProblem("cannot create the event (%s)", std::strerror(errno));
            break;
        }
        if (ClearTakenName(path) != TakenName::Removed) break;
        SetEventProblem("the name was taken again while a leftover was removed");
    }
    unlink(temporary);
    munmap(file, sizeof(EventFile));
    close(fd);
    return nullptr;
}

BOOL SetEvent(HANDLE handle)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    // A count already at its maximum fails with EOVERFLOW: still signalled.
    return sem_post(event->semaphore) == 0 || errno == EOVERFLOW;
}

BOOL ResetEvent(HANDLE handle)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    for (;;) {
        if (sem_trywait(event->semaphore) == 0) continue;
        if (errno == EINTR) continue;
        return errno == EAGAIN;
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr || milliseconds != 0) return WAIT_FAILED;
    int count = 0;
    if (sem_getvalue(event->semaphore, &count) != 0) return WAIT_FAILED;
    return count > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    event->magic = 0;
    int closed = munmap(event->file, sizeof(EventFile));
    if (event->creatorFd >= 0) {
        NoteCreation(event->creatorFd, false);
        close(event->creatorFd);  // and with it the creator's lock
    }
    std::free(event);
    return closed == 0;
}

bool RemoveNamedEvent(const char *name)
{
    char path[EventPathBytes];
    if (!EventPath(name, path, sizeof path)) return false;
    struct stat info;
    if (lstat(path, &info) != 0) return false;
    if (S_ISREG(info.st_mode) && info.st_uid == geteuid() && IsOwnCreation(info)) return unlink(path) == 0;
    // Otherwise only a leftover goes: never another process's live event.
    return ClearTakenName(path) == TakenName::Removed && lstat(path, &info) != 0;
}

const char *NamedEventProblem()
{
    return eventProblem;
}

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes)
{
    if (bytes == 0) bytes = 1;  // a valid, freeable block, as Windows gives
#ifdef KEL_FAULT_INJECTION
    if (KelFailAllocation != nullptr && KelFailAllocation(2)) return nullptr;
#endif
    if (bytes >= HugeBlockBytes && (flags & GMEM_KEL_SMALL_PAGES) == 0) {
        void *block = AllocateHugeBlock(bytes);
        if (block != nullptr && (flags & GMEM_ZEROINIT)) std::memset(block, 0, bytes);
        return block;
    }
    if (flags & GMEM_ZEROINIT) return std::calloc(1, bytes);
    return std::malloc(bytes);
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    std::free(memory);
    return nullptr;
}

void Sleep(DWORD milliseconds)
{
    timespec rest;
    rest.tv_sec = static_cast<time_t>(milliseconds / 1000);
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int _getpid()
{
    return static_cast<int>(getpid());
}

// Compares as Windows does: both sides folded to lower case (ASCII only, so
// the result does not depend on the locale), then compared as unsigned bytes.
int _stricmp(const char *a, const char *b)
{
    const unsigned char *left = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *right = reinterpret_cast<const unsigned char *>(b);
    for (;; ++left, ++right) {
        int l = (*left >= 'A' && *left <= 'Z') ? *left + ('a' - 'A') : *left;
        int r = (*right >= 'A' && *right <= 'Z') ? *right + ('a' - 'A') : *right;
        if (l != r || l == 0) return l - r;
    }
}

bool StartThread(PlatformThread *thread)
{
    static_assert(sizeof(pthread_t) <= sizeof thread->native, "a thread id fits the record");
    pthread_t id;
    if (pthread_create(&id, nullptr, RunThread, thread) != 0) return false;
    std::memcpy(thread->native, &id, sizeof id);
    return true;
}

void JoinThread(PlatformThread *thread)
{
    pthread_t id;
    std::memcpy(&id, thread->native, sizeof id);
    pthread_join(id, nullptr);
}
