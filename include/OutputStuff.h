// OutputStuff.h - what the plug-in tells the world: the error reporter, the
// callback channel to the script with its status reports, progress reports
// with their repeat rule, and the cancellation check.
// Everything runs on the thread of the calling script; nothing here throws
// towards its caller or leaves the Lua stack changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

struct lua_State;
struct progress_callback;

// Size of every text buffer of the channel: a chunk or a status text holds
// at most TextBufferBytes - 1 characters and a NUL.
constexpr std::size_t TextBufferBytes = 2000;

// Writes "Error:" and message to the standard error stream and to the shared
// log (ERROR), then pauses the calling thread for 500 ms.
void ReportError(const char *message);

// Appends text to the NUL-terminated string in buffer (TextBufferBytes long)
// as far as it fits and returns the length the whole result would have had:
// a result of TextBufferBytes or more means text was cut or dropped.
std::size_t AppendBounded(char *buffer, const char *text);

// Runs the script's global CallBack with text, or reports "String too long"
// when the chunk does not fit; delivers the text whole or not at all.
// Stack: [-0, +0]; restores the top it found, whatever CallBack does.
void SendCallBack(lua_State *L, const char *text);

// Status reports: send name followed by ":OK", ":FAIL" or ":FALSE".
// Stack: [-0, +0].
void ReportOk(const char *name, lua_State *L);
void ReportFail(const char *name, lua_State *L);
void ReportFalse(const char *name, lua_State *L);

// True when the user has cancelled since the last check that answered true:
// polls this process's named event and resets it when signalled.
bool Canceled();

// Memory of the repeat rule: a repeated percentage goes out again only after
// ten whole seconds.
struct ReportState {
    int32_t lastPercent;                // percentage last let through, -1 = none yet
    boost::posix_time::ptime lastTime;  // UTC time at which it was sent
};

// The two process-wide report states: the script functions' and the driver's.
ReportState &ScriptReportState();
ReportState &DriverReportState();

// Checks for cancellation, then sends name ":%" percent unless the repeat rule
// holds it back. True = go on, false = cancelled (nothing sent).
// Stack: [-0, +0].
bool ReportProgress(const char *name, lua_State *L, int32_t percent, ReportState &state);

// The progress step of a record to position 10 (one tenth of its range):
// reports once, or only checks for cancellation once, then does nothing.
// Returns 1 = go on, 0 = cancelled; the answer is also stored in
// record->proceed whenever a check is made.
unsigned char AdvanceProgress(progress_callback *record);
