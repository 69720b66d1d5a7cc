// OutputStuff.cpp - error reporter, callback channel, status reports,
// progress reports and the cancellation check.
//   void ReportError(const char *message)
//   size_t AppendBounded(char *buffer, const char *text)
//   void SendCallBack(lua_State *L, const char *text)
//   void ReportOk / ReportFail / ReportFalse(const char *name, lua_State *L)
//   bool Canceled()
//   bool ReportProgress(const char *name, lua_State *L, int32_t percent, ReportState &state)
//   unsigned char AdvanceProgress(progress_callback *record)
// Method: every text reaches the script by compiling and running the one-line
//   chunk CallBack('<text>') in the caller's state; the text is not escaped,
//   so it must hold no quote, backslash or line break (all of ours are a
//   function name, a colon and capitals or "%" and digits). The chunk lives in
//   a fixed buffer: a text that does not fit is reported and not delivered.
//   Progress texts are held back when they repeat the last percentage of
//   their report state within ten whole seconds.
// Invariants: no heap memory for the channel itself; the Lua stack top is
//   restored on every exit; log records go through WriteLogRecord
//   (include/LogRecord.h), so no logger object outlives a record.
// Units: percentages are whole per cent; the clock counts microseconds (UTC).
#include "include/OutputStuff.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <lua.hpp>

#include "host/platform/Platform.h"
#include "include/LBitmap.h"
#include "include/LogRecord.h"
#include "include/TestSeams.h"

namespace {

const char *const CancelEventPrefix = "Local\\QORVANTE_CANCELED_EVENT_";
const char *const OutputStuffSource = "include/OutputStuff";  // source path of this file's log records
const int ErrorLine = 55;
const int CanceledLine = 278;
const unsigned long ErrorPauseMs = 500;  // lets the user see the message before the host goes on
const int64_t RepeatSeconds = 9;         // a repeat within this many whole seconds is held back

boost::posix_time::ptime RealClock()
{
    return boost::posix_time::microsec_clock::universal_time();
}

void RealPause(unsigned long milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}

ReportClock reportClock = RealClock;
ErrorPause errorPause = RealPause;

const ReportState InitialState = {-1, boost::posix_time::ptime()};
ReportState scriptState = InitialState;
ReportState driverState = InitialState;

// strlcpy with the size fixed at TextBufferBytes.
void CopyBounded(char *buffer, const char *text)
{
    std::size_t length = strnlen(text, TextBufferBytes - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

void SendStatus(const char *name, const char *suffix, lua_State *L)
{
    char status[TextBufferBytes];
    CopyBounded(status, name);
    AppendBounded(status, suffix);  // a suffix that does not fit is dropped silently
    SendCallBack(L, status);
}

// Whole seconds since the state last let a text through; truncated toward
// zero, so a clock that went back gives 0 or less.
int64_t SecondsSinceLastText(const ReportState &state)
{
    if (state.lastTime.is_special()) return RepeatSeconds + 1;  // never sent: treat as long ago
    return (reportClock() - state.lastTime).total_microseconds() / 1000000;
}

}  // namespace

void ReportError(const char *message)
{
    std::cerr << "Error:" << message << std::endl;
    WriteLogRecord(log4cplus::ERROR_LOG_LEVEL, OutputStuffSource, ErrorLine,
                   [message](std::ostringstream &text) { text << "Error:" << message; });
    std::cerr.flush();
    errorPause(ErrorPauseMs);
}

std::size_t AppendBounded(char *buffer, const char *text)
{
    std::size_t used = strnlen(buffer, TextBufferBytes);
    std::size_t length = std::strlen(text);
    if (used == TextBufferBytes) return TextBufferBytes + length;
    std::size_t room = TextBufferBytes - used - 1;
    std::size_t copied = length < room ? length : room;
    std::memcpy(buffer + used, text, copied);
    buffer[used + copied] = '\0';
    return used + length;
}

void SendCallBack(lua_State *L, const char *text)
{
    int top = lua_gettop(L);
    char chunk[TextBufferBytes] = "CallBack('";  // the rest is zero-filled
    if (AppendBounded(chunk, text) >= TextBufferBytes) ReportError("String too long");
    if (AppendBounded(chunk, "')") >= TextBufferBytes) ReportError("String too long");
    // A cut chunk never compiles, so a text is delivered whole or not at all.
    if (luaL_loadstring(L, chunk) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_settop(L, top);  // drops the error message or CallBack's results
}

void ReportOk(const char *name, lua_State *L)
{
    SendStatus(name, ":OK", L);
}

void ReportFail(const char *name, lua_State *L)
{
    SendStatus(name, ":FAIL", L);
}

void ReportFalse(const char *name, lua_State *L)
{
    SendStatus(name, ":FALSE", L);
}

bool Canceled()
{
    char eventName[64];
    std::snprintf(eventName, sizeof eventName, "%s%d", CancelEventPrefix, _getpid());
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, eventName);
    if (event == nullptr) return false;
    if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
        CloseHandle(event);
        return false;
    }
    WriteLogRecord(log4cplus::DEBUG_LOG_LEVEL, OutputStuffSource, CanceledLine,
                   [&eventName](std::ostringstream &text) { text << "Canceled() :" << eventName; });
    ResetEvent(event);  // a cancellation is seen exactly once
    CloseHandle(event);
    return true;
}

ReportState &ScriptReportState()
{
    return scriptState;
}

ReportState &DriverReportState()
{
    return driverState;
}

bool ReportProgress(const char *name, lua_State *L, int32_t percent, ReportState &state)
{
    if (Canceled()) return false;
    if (percent == state.lastPercent && SecondsSinceLastText(state) <= RepeatSeconds) return true;
    char text[TextBufferBytes];
    CopyBounded(text, name);
    char number[16];
    std::snprintf(number, sizeof number, ":%%%d", static_cast<int>(percent));
    AppendBounded(text, number);  // a cut text is reported by SendCallBack
    SendCallBack(L, text);
    state.lastPercent = percent;
    state.lastTime = reportClock();  // taken after the text has gone out
    return true;
}

unsigned char AdvanceProgress(progress_callback *record)
{
    const int64_t position = 10;  // per cent of the record's range
    // Positions are widened so that no record, however odd, overflows here.
    if (position - record->reportedPosition > 9) {
        record->checkedPosition = static_cast<int32_t>(position);
        record->reportedPosition = static_cast<int32_t>(position);
        double range = static_cast<double>(static_cast<int64_t>(record->percentTo) - record->percentFrom);
        int64_t percent = record->percentFrom - static_cast<int64_t>(range * -0.1);
        bool proceed = ReportProgress(record->functionName, record->luaState,
                                      static_cast<int32_t>(percent), driverState);
        record->proceed = proceed ? 1 : 0;
        return record->proceed;
    }
    if (position - record->checkedPosition > 0) {
        record->checkedPosition = static_cast<int32_t>(position);
        record->proceed = Canceled() ? 0 : 1;
        return record->proceed;
    }
    return 1;
}

void SetReportClock(ReportClock clock)
{
    reportClock = clock != nullptr ? clock : RealClock;
}

void SetErrorPause(ErrorPause pause)
{
    errorPause = pause != nullptr ? pause : RealPause;
}

void ResetReportStates()
{
    scriptState = InitialState;
    driverState = InitialState;
}
