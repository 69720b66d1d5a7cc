// WorkerLaunch.h - starting a worker: a process that executes the tool again,
// or a thread of the tool's own process running the same loop.
//   bool OpenWorkerEnds(WorkerEnds *ends) / void CloseWorkerEnds(WorkerEnds *ends)
//   pid_t StartWorkerProcess(WorkerEnds *ends, char **argv, int osdChannel)
//   pid_t StartHelperProcess(const char *variable, int fd, char **argv)
//   class WorkerThread
// Both kinds talk JobWire over the same two pipes and write their standard
// error to a memory file of their own, so the tool drives them alike.
#pragma once

#include <atomic>
#include <pthread.h>
#include <sys/types.h>

#include "tools/ToolOptions.h"

namespace tool {

// The descriptors of one worker, all close-on-exec and above the standard
// streams: the tool writes jobs to jobWrite and reads results from
// resultRead; the worker has jobRead and resultWrite; errorFd is the memory
// file that becomes the worker's standard error (or /dev/null without one).
struct WorkerEnds {
    int jobRead = -1, jobWrite = -1;
    int resultRead = -1, resultWrite = -1;
    int errorFd = -1;
};

// Moves a descriptor that landed on 0, 1 or 2 (a tool started with a
// standard stream closed) above them, close-on-exec: a child's own streams
// take those numbers. False (and *fd -1) when it cannot.
bool AboveStandardStreams(int *fd);

// False, with nothing left open, when a pipe cannot be made.
bool OpenWorkerEnds(WorkerEnds *ends);
// Closes whatever of ends is still open.
void CloseWorkerEnds(WorkerEnds *ends);

// Forks and executes /proc/self/exe with argv and the environment plus
// WorkerPipesVariable. The child's standard input and output are /dev/null,
// its standard error is ends->errorFd, and every other descriptor but its two
// pipe ends is closed. Returns the child's id and closes the worker's ends
// here, or -1 (ends untouched) when it could not fork.
// osdChannel (above 2, or -1 for none): the worker's end of its channel to
// the batch's Tesseract helper, kept open in the child and named in its
// environment (KEL_OSD_CHANNEL_VARIABLE); the caller still closes its copy.
pid_t StartWorkerProcess(WorkerEnds *ends, char **argv, int osdChannel = -1);

// Forks and executes /proc/self/exe with argv as a helper: its environment
// gains variable=fd and loses the worker variables, fd (above 2) stays open
// in it and every other descriptor but the standard streams (all three
// /dev/null) is closed. Returns the child's id, or -1.
pid_t StartHelperProcess(const char *variable, int fd, char **argv);

// The worker loop on a thread of this process. SIGINT and SIGTERM are blocked
// on it (and on the threads it starts), so they reach the tool's handler.
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { Join(); }
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Takes ends->jobRead and ends->resultWrite (set to -1); the thread
    // closes them when its loop ends. Borrows: options, until Join.
    // False, ends untouched, when no thread could be made.
    bool Start(WorkerEnds *ends, const ToolOptions &options);
    // Waits for the thread, which ends once its job pipe is closed.
    void Join();
    // Stops the thread where it stands, for good: it takes a signal whose
    // handler never returns. Waits until it has (at most about two seconds)
    // or has already left its loop. Afterwards the caller may only make
    // system calls: the thread may have stopped holding any lock of the
    // process, the allocator's and stdio's too.
    void Freeze();

private:
    static void *Main(void *self);

    pthread_t id_{};
    int jobFd_ = -1, resultFd_ = -1;
    const ToolOptions *options_ = nullptr;
    std::atomic<bool> done_{false};  // the loop has returned: it makes no more files
    bool started_ = false;
};

}  // namespace tool
