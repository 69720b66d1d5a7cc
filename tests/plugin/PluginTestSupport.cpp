// PluginTestSupport.cpp - see PluginTestSupport.h.
#include "tests/plugin/PluginTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "host/logging/HostLogging.h"
#include "host/lua/KelHost.h"
#include "host/platform/Platform.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"

namespace plugintest {

namespace {

// Supplies the shared parts that the plug-in's tests run on: a log recorder, a Lua state that
// records its texts, the cancellation event, a fake clock and counted pauses. The clock, the pause
// counters and the event handle are file-level variables, because the functions installed as
// replacements take no context. PluginTest::SetUp puts them into a known state and installs the
// replacements, and TearDown takes them out again. Tests in one process therefore have to run one
// after another.
class RecordingAppender : public log4cplus::Appender {
public:
    // log4cplus wants destructorImpl called from the most derived destructor, because it closes
    // the appender through a virtual call.
    ~RecordingAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<LogEvent> events;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        events.push_back({event.getLogLevel(), LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()),
                          LOG4CPLUS_TSTRING_TO_STRING(event.getFile()), event.getLine()});
    }
};

// Holds no valid time until SetUp assigns one.
boost::posix_time::ptime fakeNow;
HANDLE ownEvent = nullptr;  // the event, when a test made it without the host
int pauseCount = 0;
unsigned long pauseTotal = 0;

void CountPause(unsigned long milliseconds)
{
    ++pauseCount;
    pauseTotal += milliseconds;
}

int SetCancelEventFromLua(lua_State *)
{
    SetCancelEvent();
    return 0;
}

// The text is stored before the event is signalled, so the text that triggers a cancellation is
// still recorded. While cancelOn is unset it is nil, which equals no text.
const char *const RecorderScript =
    "texts = {}\n"
    "function CallBack(text)\n"
    "  texts[#texts + 1] = text\n"
    "  if text == cancelOn then setCancelEvent() end\n"
    "end\n";

}  // namespace

LogRecorder::LogRecorder(log4cplus::LogLevel level) : appender_(new RecordingAppender())
{
    log4cplus::Logger logger = CommonLogger();
    logger.addAppender(appender_);
    logger.setLogLevel(level);
}

LogRecorder::~LogRecorder()
{
    log4cplus::Logger logger = CommonLogger();
    logger.removeAppender(appender_);
    // Turning the level off again keeps later tests from logging through the shared logger.
    logger.setLogLevel(log4cplus::OFF_LOG_LEVEL);
}

const std::vector<LogEvent> &LogRecorder::Events() const
{
    // The constructor is the only place that fills appender_, so the cast holds. The reference is
    // valid as long as the recorder lives.
    return static_cast<RecordingAppender *>(appender_.get())->events;
}

LuaState::LuaState(bool withHost, lua_Alloc allocator, void *allocatorData)
    : L_(allocator != nullptr ? lua_newstate(allocator, allocatorData) : luaL_newstate())
{
    luaL_openlibs(L_);
    if (withHost) {
        lua_pushcfunction(L_, luaopen_kelhost);
        lua_call(L_, 0, 1);
        lua_setglobal(L_, "kelhost");
    }
    lua_register(L_, "setCancelEvent", SetCancelEventFromLua);
    Run(RecorderScript);
}

LuaState::~LuaState()
{
    lua_close(L_);
}

void LuaState::Run(const char *chunk)
{
    // Restoring the top drops either the chunk's results or its error message, so callers keep
    // their stack.
    int top = lua_gettop(L_);
    if (luaL_dostring(L_, chunk) != 0) ADD_FAILURE() << lua_tostring(L_, -1);
    lua_settop(L_, top);
}

std::vector<std::string> LuaState::Texts() const
{
    std::vector<std::string> texts;
    lua_getglobal(L_, "texts");
    for (int i = 1;; ++i) {
        lua_rawgeti(L_, -1, i);
        // Leaves the nil and the table on the stack, which the pop of 2 after the loop removes.
        if (lua_isnil(L_, -1)) break;
        texts.emplace_back(lua_tostring(L_, -1));
        lua_pop(L_, 1);
    }
    lua_pop(L_, 2);
    return texts;
}

void LuaState::ClearTexts()
{
    // CallBack looks up the global at every call, so it writes to the new table from then on.
    Run("texts = {}");
}

void LuaState::CancelOn(const std::string &text)
{
    lua_pushstring(L_, text.c_str());
    lua_setglobal(L_, "cancelOn");
}

std::string CancelEventName(int pid)
{
    return "Local\\QORVANTE_CANCELED_EVENT_" + std::to_string(pid);
}

void SetCancelEvent()
{
    std::string name = CancelEventName(_getpid());
    // An existing event is preferred; only without one is an event created, and its handle kept
    // until TearDown.
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (event == nullptr) {
        if (ownEvent == nullptr) ownEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(ownEvent, nullptr);
        SetEvent(ownEvent);
        return;
    }
    SetEvent(event);
    CloseHandle(event);
}

void ClearCancelEvent()
{
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(_getpid()).c_str());
    if (event == nullptr) return;
    ResetEvent(event);
    CloseHandle(event);
}

bool CancelEventSet()
{
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(_getpid()).c_str());
    if (event == nullptr) return false;
    // A timeout of zero asks for the state without waiting.
    bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return set;
}

boost::posix_time::ptime FakeNow()
{
    return fakeNow;
}

void AdvanceClock(int64_t microseconds)
{
    fakeNow += boost::posix_time::microseconds(microseconds);
}

int PauseCount()
{
    return pauseCount;
}

unsigned long PauseTotalMs()
{
    return pauseTotal;
}

void PluginTest::SetUp()
{
    ResetReportStates();
    fakeNow = boost::posix_time::ptime(boost::gregorian::date(2024, 5, 1), boost::posix_time::hours(12));
    SetReportClock(FakeNow);
    pauseCount = 0;
    pauseTotal = 0;
    SetErrorPause(CountPause);
    ClearCancelEvent();
    // Capturing starts last, so messages from the setup itself are not taken for a test's output.
    testing::internal::CaptureStderr();
    capturing_ = true;
}

void PluginTest::TearDown()
{
    if (capturing_) testing::internal::GetCapturedStderr();
    capturing_ = false;
    SetReportClock(nullptr);
    SetErrorPause(nullptr);
    ResetReportStates();
    ClearCancelEvent();
    if (ownEvent != nullptr) {
        CloseHandle(ownEvent);
        RemoveNamedEvent(CancelEventName(_getpid()).c_str());
        ownEvent = nullptr;
    }
}

std::string PluginTest::TakeStderr()
{
    std::string text = capturing_ ? testing::internal::GetCapturedStderr() : std::string();
    // GoogleTest allows one stderr capture at a time, so the old one has to end before this
    // begins.
    testing::internal::CaptureStderr();
    capturing_ = true;
    return text;
}

}  // namespace plugintest
