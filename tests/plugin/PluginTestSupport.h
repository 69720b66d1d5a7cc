// PluginTestSupport.h - real parts for the plug-in's tests: a Lua 5.1 state
// whose CallBack records its texts, a log4cplus appender on the shared
// logger, the process's cancellation event, and a settable clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>
#include <lua.hpp>

namespace plugintest {

struct LogEvent {
    log4cplus::LogLevel level;
    std::string message, file;
    int line;
};

// Attached to CommonLogger() for its lifetime, at the given level; the
// logger is turned off again afterwards.
class LogRecorder {
public:
    explicit LogRecorder(log4cplus::LogLevel level = log4cplus::TRACE_LOG_LEVEL);
    ~LogRecorder();
    const std::vector<LogEvent> &Events() const;

private:
    log4cplus::SharedAppenderPtr appender_;
};

// A fresh Lua 5.1 state with the standard libraries, a global table texts
// and a CallBack that appends each text to it. When a text equals the
// global cancelOn, CallBack also signals the cancellation event (through
// the C function setCancelEvent). allocator (with its data) replaces Lua's
// own when given.
class LuaState {
public:
    explicit LuaState(bool withHost = true, lua_Alloc allocator = nullptr, void *allocatorData = nullptr);
    ~LuaState();
    lua_State *L() const { return L_; }
    std::vector<std::string> Texts() const;
    void ClearTexts();
    void Run(const char *chunk);  // fails the test on a Lua error
    void CancelOn(const std::string &text);

private:
    lua_State *L_;
};

// This process's cancellation event ("Local\QORVANTE_CANCELED_EVENT_<pid>").
std::string CancelEventName(int pid);
// Signals the event of this process, creating it when it does not exist yet.
void SetCancelEvent();
// Clears it again (when it exists).
void ClearCancelEvent();
bool CancelEventSet();

// The clock the report states see while the fixture runs.
boost::posix_time::ptime FakeNow();
void AdvanceClock(int64_t microseconds);

// ReportError's pauses while the fixture runs: counted, not slept.
int PauseCount();
unsigned long PauseTotalMs();

// Each test starts with fresh report states, the fake clock, counted pauses,
// no cancellation pending, and stderr captured.
class PluginTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Stops the capture and returns what went to stderr so far; restarts it.
    std::string TakeStderr();

private:
    bool capturing_ = false;
};

}  // namespace plugintest
