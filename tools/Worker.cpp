// Worker.cpp - the worker's loop.
// Method: block on the job pipe, answer each job with one result line (and
//   progress lines while a page is in hand). The plug-in keeps process-wide
//   state, so pages run one after another here and in parallel only across
//   worker processes.
// Invariants: a worker never writes to standard output; it ends when its job
//   pipe closes or its result pipe breaks. The same loop runs in a worker
//   process and in the tool's own worker thread; only the signal settings
//   differ.
#include "tools/Worker.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <unistd.h>

#include <log4cplus/loggingmacros.h>

#include "host/logging/HostLogging.h"
#include "tools/HostSession.h"
#include "tools/JobWire.h"
#include "tools/PageWork.h"

namespace tool {
namespace {

struct ModeEntry { const char *name; Command mode; };
const ModeEntry Modes[] = {{"orient", Command::Orient}, {"deskew", Command::Deskew},
                           {"fix", Command::Fix}, {"measure", Command::Measure}};

// A write to a pipe may take only part of the bytes or be interrupted, so it goes on from done. A
// result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// After one failed write broken_ stays set and nothing more is sent, since part of a line may
// already be out; RunWorker's loop then ends.
class ResultPipe : public PercentSink {
public:
    explicit ResultPipe(int fd) : fd_(fd) {}
    bool Send(const std::vector<std::string> &fields)
    {
        if (broken_) return false;
        broken_ = !WriteAll(fd_, EncodeLine(fields));
        return !broken_;
    }
    // Resetting last_ to -1 lets the first percentage of each page through, 0 included.
    void StartPage(const std::string &id) { id_ = id; last_ = -1; }
    void Percent(int percent) override
    {
        if (percent == last_) return;
        last_ = percent;
        Send({"%", id_, std::to_string(percent)});
    }
    bool Broken() const { return broken_; }

private:
    int fd_;
    bool broken_ = false;
    std::string id_;
    int last_ = -1;
};

// A dash means that there is no angle, which a 0 could not tell from a page that is straight.
std::string AngleField(bool present, double angle)
{
    return present ? ExactNumber(angle) : "-";
}

void LogPage(const PageJob &job, const PageOutcome &outcome, long long ms)
{
    log4cplus::Logger logger = CommonLogger();
    if (!logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) return;
    LOG4CPLUS_INFO(logger, "autorotate " << ModeName(job.mode) << " " << job.input.c_str() << " page "
                                         << job.page << ": " << outcome.status.c_str() << " turn "
                                         << AngleField(outcome.hasTurn, outcome.turn).c_str() << " skew "
                                         << AngleField(outcome.hasSkew, outcome.skew).c_str() << " ("
                                         << ms << " ms)");
}

// The caller has checked that there are 17 fields, so f[16] exists. A number that does not parse
// falls back to a default instead of failing the page, and a job ends with one "R" line, whose
// status and error carry a failure.
void HandlePage(HostSession &session, const std::vector<std::string> &f, ResultPipe *pipe)
{
    // "P" id mode path page dpi or lr output temporary overwrite keepmode pluginonly
    //     jpegquality minskew keepsize fill
    PageJob job;
    long long number = 0;
    job.id = ParseInt(f[1], 0, 1LL << 40, &number) ? static_cast<int>(number) : 0;
    job.mode = ModeFromName(f[2]);
    job.input = f[3];
    job.page = ParseInt(f[4], 1, 1 << 30, &number) ? static_cast<int>(number) : 1;
    job.dpi = ParseInt(f[5], 0, 1 << 30, &number) ? static_cast<int>(number) : 0;
    job.orHint = ParseInt(f[6], -(1LL << 31), (1LL << 31) - 1, &number) ? static_cast<int>(number) : 0;
    job.lrHint = ParseInt(f[7], -(1LL << 31), (1LL << 31) - 1, &number) ? static_cast<int>(number) : 0;
    job.output = f[8];
    job.temporary = f[9];
    job.overwrite = f[10] == "1";
    job.keepInputMode = f[11] == "1";
    job.pluginOnly = f[12] == "1";
    job.jpegQuality = ParseInt(f[13], 0, 100, &number) ? static_cast<int>(number) : 0;
    if (!ParseNumber(f[14], &job.minSkewDegrees)) job.minSkewDegrees = DefaultMinSkewDegrees;
    job.keepSize = f[15] == "1";
    job.fill = f[16];
    // Progress and result carry the id text as received, not the parsed job.id.
    pipe->StartPage(f[1]);
    auto start = std::chrono::steady_clock::now();
    PageOutcome outcome = CorrectPage(session, job, pipe);
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    LogPage(job, outcome, ms);
    pipe->Send({"R", f[1], outcome.status, AngleField(outcome.hasTurn, outcome.turn),
                AngleField(outcome.hasSkew, outcome.skew), std::to_string(ms), outcome.written ? "1" : "0",
                outcome.error, outcome.warning, EncodeRefinement(outcome.refinement), std::to_string(outcome.dpi),
                outcome.skewApplied ? "1" : "0"});
}

void HandleProbe(HostSession &session, const std::vector<std::string> &f, ResultPipe *pipe)
{
    ImageProbe probe;
    std::string error;
    if (!ProbeImage(session, f[2], &probe, &error)) {
        pipe->Send({"I", f[1], "err", error});
        return;
    }
    pipe->Send({"I", f[1], "ok", std::to_string(probe.pages), std::to_string(probe.width),
                std::to_string(probe.height), std::to_string(probe.dpi), probe.format});
}

}  // namespace

const char *ModeName(Command mode)
{
    for (const ModeEntry &m : Modes)
        if (m.mode == mode) return m.name;
    return "fix";
}

// A name that is not in the table gives Fix, as ModeName gives "fix" for a command without an
// entry, such as Run.
Command ModeFromName(const std::string &name)
{
    for (const ModeEntry &m : Modes)
        if (name == m.name) return m.mode;
    return Command::Fix;
}

int RunWorker(int jobFd, int resultFd, const ToolOptions &options, WorkerHome home)
{
    // Signal settings belong to the whole process, so in the tool's own thread they are left
    // alone. Ignoring SIGINT keeps Ctrl-C from ending the worker in mid-page; ignoring SIGPIPE
    // makes a write to a closed pipe fail with EPIPE, which WriteAll reports.
    if (home == WorkerHome::OwnProcess) {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
    }
    ResultPipe pipe(resultFd);
    std::string problem;
    if (!ConfigureHostLog(options.logFile, options.logLevel, &problem)) {
        pipe.Send({"X", problem});
        return 1;
    }
    HostSession session;
    if (!session.Open(&problem)) {
        pipe.Send({"X", problem});
        return 1;
    }
    // Sent only once the log and the session are open; "X" with the reason takes its place when
    // either fails.
    pipe.Send({"H"});
    LineReader reader;
    char buffer[4096];
    while (!pipe.Broken()) {
        std::string line;
        // Lines already read come first: one read may bring several jobs or part of one, and
        // blocking in read with a job still in the buffer would leave it waiting.
        if (reader.Next(&line)) {
            std::vector<std::string> fields;
            if (!DecodeLine(line, &fields)) continue;
            // The field count guards the fixed indexes in the handlers. A line of another kind or
            // length is dropped without an answer.
            if (fields[0] == "P" && fields.size() == 17) HandlePage(session, fields, &pipe);
            else if (fields[0] == "I" && fields.size() == 3) HandleProbe(session, fields, &pipe);
            continue;
        }
        ssize_t got = read(jobFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // 0 means the other end has closed the job pipe, the normal end; a read error ends the
        // loop the same way.
        if (got <= 0) break;
        reader.Append(buffer, static_cast<std::size_t>(got));
    }
    return 0;
}

}  // namespace tool
