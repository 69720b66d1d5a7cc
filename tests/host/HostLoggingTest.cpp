// HostLoggingTest.cpp - the shared logger: silent by default, records reach
// an attached appender with their level, text and source position, and a
// properties file (by environment or by call) configures real output.
#include "host/logging/HostLogging.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>
#include <unistd.h>

namespace {

// Holds its own copies of the text and file name, so a record can be checked after the logging
// event is gone.
struct RecordedEvent {
    log4cplus::LogLevel level;
    std::string message, file;
    int line;
};

// Keeps every event it is given.
class RecordingAppender : public log4cplus::Appender {
public:
    std::vector<RecordedEvent> events;
    // log4cplus needs this call in the most derived destructor: it closes the appender through the
    // virtual close(), which would no longer reach this class from the base destructor.
    ~RecordingAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        // The macros convert from log4cplus's tstring, which may be a wide string, to std::string.
        events.push_back({event.getLogLevel(), LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()),
                          LOG4CPLUS_TSTRING_TO_STRING(event.getFile()), event.getLine()});
    }
};

// The host's way of writing one record: ask, then force.
void WriteRecord(log4cplus::LogLevel level, const std::string &text, const char *file, int line)
{
    // forcedLog() skips the logger's level check, so this test is what holds back records below
    // the level.
    if (!CommonLogger().isEnabledFor(level)) return;
    CommonLogger().forcedLog(level, LOG4CPLUS_STRING_TO_TSTRING(text), file, line);
}

// The process id keeps parallel test runs, and the re-executed child of the last test, from
// sharing files. Within one process the caller must pass a different name for each file.
std::string TempPath(const char *what)
{
    return testing::TempDir() + "kel_log_" + std::to_string(getpid()) + "_" + what;
}

// A file that cannot be opened reads as empty text, so a missing log fails the comparisons below
// without a separate check.
std::string ReadFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A properties file that sends the shared logger's records to logPath.
std::string WriteProperties(const char *what, const std::string &logPath)
{
    std::string path = TempPath(what);
    // The stream is closed when this function returns, so the whole file is on disk before a
    // caller hands the path to the logger.
    std::ofstream file(path);
    file << "log4cplus.logger." << CommonLoggerName << "=DEBUG, F\n"
         << "log4cplus.additivity." << CommonLoggerName << "=false\n"
         << "log4cplus.appender.F=log4cplus::FileAppender\n"
         << "log4cplus.appender.F.File=" << logPath << "\n"
         << "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
         << "log4cplus.appender.F.layout.ConversionPattern=%p|%m|%b:%L%n\n";
    return path;
}

TEST(HostLogging, SilentByDefault)
{
    // Cleared first, so a variable set in the shell that starts the tests cannot supply a
    // configuration.
    unsetenv("KEL_LOG_CONFIG");
    ASSERT_TRUE(ConfigureCommonLogger(nullptr));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CommonLogger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL));
    EXPECT_FALSE(CommonLogger().isEnabledFor(log4cplus::ERROR_LOG_LEVEL));
    // A record forced past the level check must not make log4cplus complain.
    CommonLogger().forcedLog(log4cplus::ERROR_LOG_LEVEL, LOG4CPLUS_TEXT("forced"), "test", 1);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(HostLogging, AttachedAppenderSeesLevelTextAndPosition)
{
    ASSERT_TRUE(ConfigureCommonLogger(nullptr));
    RecordingAppender *recorder = new RecordingAppender();
    // The appender is reference counted. This pointer keeps it alive while the test reads its
    // events through the raw pointer, and it is deleted when the last reference goes.
    log4cplus::SharedAppenderPtr keep(recorder);
    CommonLogger().addAppender(keep);
    CommonLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);

    WriteRecord(log4cplus::DEBUG_LOG_LEVEL, "Canceled() :Local\\X", "include/OutputStuff", 278);
    WriteRecord(log4cplus::ERROR_LOG_LEVEL, "##err_no_memory##", "include/OutputStuff", 55);

    ASSERT_EQ(2u, recorder->events.size());
    // The literal numbers pin the values of log4cplus's levels, 10000 for DEBUG and 40000 for
    // ERROR, where the constants would only be compared with themselves.
    EXPECT_EQ(10000, recorder->events[0].level);
    EXPECT_EQ("Canceled() :Local\\X", recorder->events[0].message);
    EXPECT_EQ("include/OutputStuff", recorder->events[0].file);
    EXPECT_EQ(278, recorder->events[0].line);
    EXPECT_EQ(40000, recorder->events[1].level);
    EXPECT_EQ("##err_no_memory##", recorder->events[1].message);
    EXPECT_EQ(55, recorder->events[1].line);

    // DEBUG (10000) is now below the logger's level (40000), so WriteRecord returns before forcing
    // the record and the count stays at two.
    CommonLogger().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    WriteRecord(log4cplus::DEBUG_LOG_LEVEL, "held back", "x", 1);
    EXPECT_EQ(2u, recorder->events.size());
    // The logger is shared by the whole process, so the appender is taken off and the logger
    // configured again before other tests use it.
    CommonLogger().removeAppender(keep);
    ASSERT_TRUE(ConfigureCommonLogger(nullptr));
}

TEST(HostLogging, ConfigureFromPropertiesFile)
{
    std::string logPath = TempPath("call.log");
    std::string properties = WriteProperties("call.properties", logPath);
    ASSERT_TRUE(ConfigureCommonLogger(properties.c_str()));
    EXPECT_TRUE(CommonLogger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL));
    WriteRecord(log4cplus::ERROR_LOG_LEVEL, "##err_no_memory##", "include/OutputStuff", 55);
    // The file is read while the logger is still configured, so the record must reach the disk
    // without waiting for the appender to close. The exact match also shows it was written once.
    EXPECT_EQ("ERROR|##err_no_memory##|OutputStuff:55\n", ReadFile(logPath));

    // Back to silence; an unreadable file is refused and changes nothing.
    ASSERT_TRUE(ConfigureCommonLogger(""));
    EXPECT_FALSE(CommonLogger().isEnabledFor(log4cplus::ERROR_LOG_LEVEL));
    EXPECT_FALSE(ConfigureCommonLogger(TempPath("missing.properties").c_str()));
    EXPECT_FALSE(CommonLogger().isEnabledFor(log4cplus::ERROR_LOG_LEVEL));
    std::remove(properties.c_str());
    std::remove(logPath.c_str());
}

// The first use reads KEL_LOG_CONFIG; a fresh process is needed for a first
// use, so the check runs in a re-executed child.
TEST(HostLogging, EnvironmentNamesThePropertiesFile)
{
    // In this style the child starts the test program anew and runs this body again up to
    // EXPECT_EXIT. It therefore makes its own properties file and log path, named after its own
    // process id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string logPath = TempPath("env.log");
    std::string properties = WriteProperties("env.properties", logPath);
    std::remove(logPath.c_str());
    auto logThroughEnvironment = [&]() {
        // Must come before WriteRecord, whose call to CommonLogger() is the first use in the
        // child.
        setenv("KEL_LOG_CONFIG", properties.c_str(), 1);
        WriteRecord(log4cplus::DEBUG_LOG_LEVEL, "from env", "include/LBitmap", 416);
        // The child's checks are not seen by the parent, so the outcome travels as the exit
        // status: 0 when the log holds exactly this line, 1 otherwise.
        std::exit(ReadFile(logPath) == "DEBUG|from env|LBitmap:416\n" ? 0 : 1);
    };
    EXPECT_EXIT(logThroughEnvironment(), testing::ExitedWithCode(0), "");
    std::remove(properties.c_str());
    std::remove(logPath.c_str());
}

}  // namespace
