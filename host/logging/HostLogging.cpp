// HostLogging.cpp - the host's shared logger.
//   log4cplus::Logger CommonLogger()
//   bool ConfigureCommonLogger(const char *propertiesPath)
// Method: the first use initialises log4cplus and configures it once, from
//   the properties file named by KEL_LOG_CONFIG, or silent: a NullAppender on
//   the shared logger, additivity off, level OFF. The null appender matters:
//   a record forced past the level check still finds an appender, so
//   log4cplus never prints its "no appenders" warning.
// Invariants: configuration happens once per process unless the host asks
//   again through ConfigureCommonLogger; both paths are thread-safe.
#include "host/logging/HostLogging.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>

namespace {

std::once_flag configuredOnce;
std::mutex configureMutex;  // serialises reconfigurations

log4cplus::Logger SharedLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(CommonLoggerName));
}

bool IsReadableFile(const char *path)
{
    std::ifstream file(path);
    return file.good();
}

// Turns all output of the shared logger off, keeping one null appender.
void ConfigureSilent()
{
    log4cplus::Logger logger = SharedLogger();
    logger.removeAllAppenders();
    logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    logger.setAdditivity(false);
    logger.setLogLevel(log4cplus::OFF_LOG_LEVEL);
}

void ConfigureFromFile(const char *path)
{
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_C_STR_TO_TSTRING(path));
}

void ConfigureOnFirstUse()
{
    log4cplus::initialize();
    std::lock_guard<std::mutex> guard(configureMutex);
    const char *path = std::getenv("KEL_LOG_CONFIG");
    if (path != nullptr && *path != '\0' && IsReadableFile(path)) ConfigureFromFile(path);
    else ConfigureSilent();
}

}  // namespace

log4cplus::Logger CommonLogger()
{
    std::call_once(configuredOnce, ConfigureOnFirstUse);
    return SharedLogger();
}

bool ConfigureCommonLogger(const char *propertiesPath)
{
    std::call_once(configuredOnce, ConfigureOnFirstUse);
    std::lock_guard<std::mutex> guard(configureMutex);
    if (propertiesPath == nullptr || *propertiesPath == '\0') {
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        ConfigureSilent();
        return true;
    }
    if (!IsReadableFile(propertiesPath)) return false;
    ConfigureFromFile(propertiesPath);
    return true;
}
