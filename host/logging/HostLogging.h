// HostLogging.h - the host's shared logger.
// CommonLogger() returns the host's log4cplus logger by value. The host
// configures logging once, on first use: from the log4cplus properties file
// named by the environment variable KEL_LOG_CONFIG when it is set, else with
// no output at all (a null appender and the level OFF). Tests attach their
// own appender and set the level.
#pragma once

#include <log4cplus/logger.h>

#if defined(_WIN32)
#define KEL_LOG_API __declspec(dllexport)
#else
#define KEL_LOG_API __attribute__((visibility("default")))
#endif

// Name of the shared logger in the log4cplus hierarchy.
constexpr const char *CommonLoggerName = "host";

KEL_LOG_API log4cplus::Logger CommonLogger();

// Reconfigures the shared logger from a properties file (or turns output off
// when path is null or empty). Returns false when the file cannot be read.
KEL_LOG_API bool ConfigureCommonLogger(const char *propertiesPath);
