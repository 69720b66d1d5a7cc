// OutputStuffTest.cpp - the callback channel, status texts, error reporter,
// progress reports with their repeat rule, and the cancellation check, in a
// real Lua state with the real shared logger and named event.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/platform/Platform.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"
#include "tests/plugin/PluginTestSupport.h"

namespace {

using plugintest::LogRecorder;
using plugintest::LuaState;
using Texts = std::vector<std::string>;

// Drives the reporting functions one after another and compares what reaches CallBack, stderr, the
// log and the pause counter. Texts sent to CallBack land in the texts table of a LuaState, and
// Texts() reads them back in sending order. The report states, the fake clock, the pause counter
// and the cancellation event belong to the process, not to a Lua state. The fixture resets them
// between tests, but inside a loop over cases they carry over unless the test resets them itself.
// TakeStderr empties the capture as it reads, so a loop that calls it sees the output of one round
// at a time.
class OutputStuff : public plugintest::PluginTest {};

size_t CountOf(const std::string &haystack, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

// The result is the length the joined text would have had, so a result of 2000 or more tells the
// caller of a cut. With 10 characters present and 1990 to add, the result is 2000 while the buffer
// ends up holding 1999 and its NUL.
TEST_F(OutputStuff, AppendBoundedFollowsTheStrlcatContract)
{
    struct Case {
        const char *name;
        size_t existing, appended;  // lengths; existing 2000 = no NUL in the buffer
        size_t wantResult, wantLength;
    };
    const Case cases[] = {
        {"empty plus short", 0, 5, 5, 5},
        {"fills to 1999", 10, 1989, 1999, 1999},
        {"one too many is cut", 10, 1990, 2000, 1999},
        {"full buffer takes nothing", 1999, 3, 2002, 1999},
        {"full buffer, empty text", 1999, 0, 1999, 1999},
        {"no NUL at all", 2000, 4, 2004, 2000},
    };
    for (const Case &c : cases) {
        char buffer[TextBufferBytes];
        std::memset(buffer, 'a', sizeof buffer);
        // An existing length of 2000 would index one past the end, so that case leaves the buffer
        // without a terminator.
        if (c.existing < TextBufferBytes) buffer[c.existing] = '\0';
        std::string text(c.appended, 'b');
        EXPECT_EQ(c.wantResult, AppendBounded(buffer, text.c_str())) << c.name;
        // strnlen stops at the buffer size, which the case without a NUL needs.
        EXPECT_EQ(c.wantLength, strnlen(buffer, TextBufferBytes)) << c.name;
        // Reading the tail as a C string needs a terminator, so the unterminated case is left out.
        if (c.wantLength < TextBufferBytes) {
            EXPECT_EQ(std::string(c.wantLength - c.existing, 'b'), std::string(buffer + c.existing)) << c.name;
        }
    }
}

TEST_F(OutputStuff, SendCallBackDeliversWholeOrNothing)
{
    struct Case {
        size_t length;
        bool delivered;
        int reports;  // of "String too long"
    };
    // A text of 1987 characters is the longest that arrives, 12 short of the 1999 a buffer can
    // hold. Lengths 1988 and 1989 give one report, and from 1990 on there are two.
    const Case cases[] = {{0, true, 0},    {1987, true, 0}, {1988, false, 1},
                          {1989, false, 1}, {1990, false, 2}, {5000, false, 2}};
    for (const Case &c : cases) {
        // A new state per case starts with an empty texts table, so a refused text shows as an
        // empty list.
        LuaState lua(false);
        std::string text(c.length, 'x');
        int top = lua_gettop(lua.L());
        SendCallBack(lua.L(), text.c_str());
        EXPECT_EQ(top, lua_gettop(lua.L())) << c.length;
        EXPECT_EQ(c.delivered ? Texts{text} : Texts{}, lua.Texts()) << c.length;
        std::string err = TakeStderr();
        EXPECT_EQ(static_cast<size_t>(c.reports), CountOf(err, "Error:String too long\n")) << c.length;
        // Comparing the whole size as well proves that nothing but the counted reports was
        // written.
        EXPECT_EQ(err.size(), c.reports * std::strlen("Error:String too long\n")) << c.length;
    }
    // The pause counter is not reset between cases, so it holds the sum of the reports: none for
    // the first two lengths, then 1, 1, 2 and 2.
    EXPECT_EQ(1 + 1 + 2 + 2, plugintest::PauseCount());
}

TEST_F(OutputStuff, SendCallBackKeepsTheStackWhateverCallBackDoes)
{
    // In turn: no function at all, surplus results, a raised error, and a value that cannot be
    // called.
    const char *callBacks[] = {
        "CallBack = nil",
        "function CallBack(t) return 1, 2, 3 end",
        "function CallBack(t) error('boom') end",
        "CallBack = 42",
    };
    for (const char *define : callBacks) {
        LuaState lua(false);
        lua.Run(define);
        // Two marker values lie below the call, so both a leftover and one pop too many would
        // show.
        lua_pushstring(lua.L(), "below");
        lua_pushinteger(lua.L(), 7);
        SendCallBack(lua.L(), "Deskew:%1");
        ASSERT_EQ(2, lua_gettop(lua.L())) << define;
        EXPECT_EQ(7, lua_tointeger(lua.L(), 2)) << define;
        EXPECT_STREQ("below", lua_tostring(lua.L(), 1)) << define;
    }
    // A CallBack that is missing or fails is passed over silently: no text on stderr and no pause.
    EXPECT_EQ("", TakeStderr());
    EXPECT_EQ(0, plugintest::PauseCount());
}

TEST_F(OutputStuff, StatusTextsAreNameAndSuffix)
{
    LuaState lua(false);
    int top = lua_gettop(lua.L());
    ReportOk("Deskew", lua.L());
    ReportFalse("AutoRotate", lua.L());
    ReportFail("AutoRotate", lua.L());
    EXPECT_EQ(top, lua_gettop(lua.L()));
    EXPECT_EQ((Texts{"Deskew:OK", "AutoRotate:FALSE", "AutoRotate:FAIL"}), lua.Texts());
}

TEST_F(OutputStuff, LongNamesInStatusTexts)
{
    struct Case {
        size_t nameLength;
        int reports;
    };
    // 1985 + ":OK" is 1988 characters: the closing parenthesis is lost. From
    // 1999 characters on the suffix is dropped silently and the send fails twice.
    const Case cases[] = {{1984, 0}, {1985, 1}, {1999, 2}, {2600, 2}};
    for (const Case &c : cases) {
        LuaState lua(false);
        std::string name(c.nameLength, 'n');
        ReportOk(name.c_str(), lua.L());
        EXPECT_EQ(c.reports == 0 ? Texts{name + ":OK"} : Texts{}, lua.Texts()) << c.nameLength;
        EXPECT_EQ(static_cast<size_t>(c.reports), CountOf(TakeStderr(), "Error:String too long\n")) << c.nameLength;
    }
}

TEST_F(OutputStuff, ReportErrorWritesStderrAndOneErrorRecord)
{
    // The recorder must exist before the report, since it collects only what is logged while it is
    // attached.
    LogRecorder log;
    ReportError("##err_no_memory##");
    EXPECT_EQ("Error:##err_no_memory##\n", TakeStderr());
    ASSERT_EQ(1u, log.Events().size());
    const plugintest::LogEvent &event = log.Events()[0];
    EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, event.level);
    // The record has the same wording as stderr but no line break at its end.
    EXPECT_EQ("Error:##err_no_memory##", event.message);
    // File and line are compared as part of the record, so changing either in the reporter means
    // changing it here too.
    EXPECT_EQ("include/OutputStuff", event.file);
    EXPECT_EQ(55, event.line);
    EXPECT_EQ(1, plugintest::PauseCount());
    EXPECT_EQ(500u, plugintest::PauseTotalMs());
}

TEST_F(OutputStuff, ReportErrorPausesEvenWithTheLogOff)
{
    LogRecorder log(log4cplus::OFF_LOG_LEVEL);
    ReportError("String too long");
    EXPECT_EQ("Error:String too long\n", TakeStderr());
    EXPECT_TRUE(log.Events().empty());
    EXPECT_EQ(1, plugintest::PauseCount());
}

TEST_F(OutputStuff, ReportErrorReallyPausesHalfASecond)
{
    // Passing null removes the counting replacement, so the real pause runs. Only a lower bound is
    // checked, because a busy machine may take longer.
    SetErrorPause(nullptr);
    auto start = std::chrono::steady_clock::now();
    ReportError("##err_no_memory##");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(OutputStuff, CanceledSeesASignalExactlyOnce)
{
    EXPECT_FALSE(Canceled()) << "no event at all";
    LogRecorder log;
    plugintest::SetCancelEvent();
    EXPECT_TRUE(Canceled());
    // The event made by the helper is manual-reset, so looking at it does not clear it. Finding it
    // clear here is therefore the work of Canceled().
    EXPECT_FALSE(plugintest::CancelEventSet()) << "the check resets the event";
    EXPECT_FALSE(Canceled());
    // Canceled() ran twice under the recorder but logged once: the answer false writes no record.
    ASSERT_EQ(1u, log.Events().size());
    EXPECT_EQ(log4cplus::DEBUG_LOG_LEVEL, log.Events()[0].level);
    EXPECT_EQ("Canceled() :" + plugintest::CancelEventName(_getpid()), log.Events()[0].message);
    EXPECT_EQ("include/OutputStuff", log.Events()[0].file);
    EXPECT_EQ(278, log.Events()[0].line);
    EXPECT_EQ("", TakeStderr());
}

TEST_F(OutputStuff, CanceledWritesNoDebugRecordAboveDebug)
{
    LogRecorder log(log4cplus::ERROR_LOG_LEVEL);
    plugintest::SetCancelEvent();
    EXPECT_TRUE(Canceled());
    EXPECT_TRUE(log.Events().empty());
}

TEST_F(OutputStuff, CanceledIgnoresAnotherProcessesEvent)
{
    // Our id with a digit more: a prefix of the name must not match. Making
    // that event would disturb a live process of that id (a parallel test).
    int other = _getpid() * 10 + 1;
    // Signal 0 delivers nothing and only tests whether the process exists. Any error other than
    // ESRCH, such as a missing permission, can still mean a live process, so the test is skipped
    // then too.
    if (kill(other, 0) == 0 || errno != ESRCH) GTEST_SKIP() << "process " << other << " exists";
    std::string name = plugintest::CancelEventName(other);
    // The event is created already signalled, so a wrong name match would make Canceled() answer
    // true.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_FALSE(Canceled());
    CloseHandle(event);
    RemoveNamedEvent(name.c_str());
}

// The ten seconds count from the last text that was sent, not from the last attempt. After a send,
// 5 s is held and 5 s more is sent. A different percentage goes out at once and becomes the one
// compared next.
TEST_F(OutputStuff, RepeatRuleHoldsBackRepeatsForTenWholeSeconds)
{
    struct Step {
        const char *what;
        int64_t advanceMicroseconds;
        int percent;
        bool sent;
    };
    const Step steps[] = {
        {"first text of a state", 0, 10, true},
        {"repeat at once", 0, 10, false},
        {"repeat after 9.999999 s", 9999999, 10, false},
        {"repeat after 10 s", 1, 10, true},
        {"new percentage at once", 0, 11, true},
        {"back to the old one at once", 0, 10, true},
        {"held text changes nothing: 5 s", 5000000, 10, false},
        {"... and 5 s more", 5000000, 10, true},
        {"clock gone back", -60000000, 10, false},
        {"clock gone back far", -600000000, 10, false},
    };
    LuaState lua(false);
    Texts want;
    for (const Step &s : steps) {
        plugintest::AdvanceClock(s.advanceMicroseconds);
        int top = lua_gettop(lua.L());
        // A held text still answers true, because the result speaks of cancellation and not of
        // sending.
        EXPECT_TRUE(ReportProgress("Deskew", lua.L(), s.percent, ScriptReportState())) << s.what;
        EXPECT_EQ(top, lua_gettop(lua.L())) << s.what;
        if (s.sent) want.push_back("Deskew:%" + std::to_string(s.percent));
        EXPECT_EQ(want, lua.Texts()) << s.what;
    }
}

// The third call is held although its name is new, since the driver state last sent 10. The fourth
// passes because -5 differs from the 10 in the script state, and it is sent without clamping.
TEST_F(OutputStuff, ReportStatesAreIndependentAndIgnoreTheName)
{
    LuaState lua(false);
    EXPECT_TRUE(ReportProgress("AutoRotate", lua.L(), 10, ScriptReportState()));
    EXPECT_TRUE(ReportProgress("AutoRotate", lua.L(), 10, DriverReportState()));
    EXPECT_TRUE(ReportProgress("Deskew", lua.L(), 10, DriverReportState()));
    EXPECT_TRUE(ReportProgress("Deskew", lua.L(), -5, ScriptReportState()));
    EXPECT_EQ((Texts{"AutoRotate:%10", "AutoRotate:%10", "Deskew:%-5"}), lua.Texts());
}

TEST_F(OutputStuff, ReportProgressAnswersFalseOnCancellationAndSendsNothing)
{
    LuaState lua(false);
    plugintest::SetCancelEvent();
    EXPECT_FALSE(ReportProgress("AutoRotate", lua.L(), 0, ScriptReportState()));
    EXPECT_TRUE(lua.Texts().empty());
    // The state was not touched, and the cancellation was used up.
    EXPECT_TRUE(ReportProgress("AutoRotate", lua.L(), 0, ScriptReportState()));
    EXPECT_EQ(Texts{"AutoRotate:%0"}, lua.Texts());
}

// Position 10 maps to from + (to - from) * 10 / 100, with the fraction cut towards zero. 50 to 79
// gives 52.9 and so 52, and 0 to -15 gives -1.5 and so -1.
TEST_F(OutputStuff, AdvanceProgressReportsATenthOfTheRange)
{
    struct Case {
        int32_t from, to;
        const char *want;
    };
    const Case cases[] = {
        {0, 100, "Deskew:%10"}, {20, 40, "Deskew:%22"}, {0, 5, "Deskew:%0"},
        {100, 0, "Deskew:%90"}, {0, -15, "Deskew:%-1"}, {50, 79, "Deskew:%52"},
    };
    for (const Case &c : cases) {
        // Without this the driver state would still hold the percentage of the case before.
        ResetReportStates();
        LuaState lua(false);
        progress_callback record = {lua.L(), "Deskew", 0, 0, c.from, c.to, 1};
        EXPECT_EQ(1, AdvanceProgress(&record)) << c.want;
        EXPECT_EQ(Texts{c.want}, lua.Texts());
        EXPECT_EQ(10, record.reportedPosition);
        EXPECT_EQ(10, record.checkedPosition);
        EXPECT_EQ(1, record.proceed);
    }
}

TEST_F(OutputStuff, AdvanceProgressUsesTheDriverState)
{
    LuaState lua(false);
    // Leaves 10 in the script state, which must not hold back the first driver report.
    ReportProgress("AutoRotate", lua.L(), 10, ScriptReportState());
    progress_callback first = {lua.L(), "AutoRotate", 0, 0, 0, 100, 1};
    progress_callback second = {lua.L(), "Deskew", 0, 0, 0, 100, 1};
    EXPECT_EQ(1, AdvanceProgress(&first));
    EXPECT_EQ(1, AdvanceProgress(&second));  // held back: the driver state holds 10
    EXPECT_EQ((Texts{"AutoRotate:%10", "AutoRotate:%10"}), lua.Texts());
}

TEST_F(OutputStuff, AdvanceProgressChecksOnceAndThenGoesOn)
{
    LuaState lua(false);
    // Reported already, not yet checked: only a check, no text.
    progress_callback record = {lua.L(), "Deskew", 5, 0, 0, 100, 1};
    plugintest::SetCancelEvent();
    EXPECT_EQ(0, AdvanceProgress(&record));
    EXPECT_EQ(0, record.proceed);
    EXPECT_EQ(10, record.checkedPosition);
    EXPECT_EQ(5, record.reportedPosition);
    // Both positions at 10: nothing more is done, the record stays as it is.
    plugintest::SetCancelEvent();
    record.reportedPosition = 10;
    EXPECT_EQ(1, AdvanceProgress(&record));
    EXPECT_EQ(0, record.proceed);
    EXPECT_TRUE(plugintest::CancelEventSet());
    EXPECT_TRUE(lua.Texts().empty());
}

TEST_F(OutputStuff, AdvanceProgressStoresACancellation)
{
    LuaState lua(false);
    progress_callback record = {lua.L(), "AutoRotate", 0, 0, 0, 100, 1};
    plugintest::SetCancelEvent();
    EXPECT_EQ(0, AdvanceProgress(&record));
    EXPECT_EQ(0, record.proceed);
    // The position moves on although no text was sent, so the same step is not reported again.
    EXPECT_EQ(10, record.reportedPosition);
    EXPECT_TRUE(lua.Texts().empty());
}

}  // namespace
