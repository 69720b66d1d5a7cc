// LogRecord.h - the one way the plug-in writes to the host's shared log.
// Method: ask CommonLogger() whether it is enabled for the level and let that
//   logger go; only if it is, build the text in a string stream, obtain the
//   logger again and force the record with the given source path and line.
// Invariants: no logger object outlives a record; nothing is formatted for a
//   level that is off; nothing goes to the standard streams.
#pragma once

#include <sstream>

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "host/logging/HostLogging.h"

// Writes one record at level from file:line when the shared logger is
// enabled for it; writeText(std::ostringstream &) fills the text only then.
template <typename WriteText>
void WriteLogRecord(log4cplus::LogLevel level, const char *file, int line, WriteText writeText)
{
    if (!CommonLogger().isEnabledFor(level)) return;
    std::ostringstream text;
    writeText(text);
    CommonLogger().forcedLog(level, LOG4CPLUS_STRING_TO_TSTRING(text.str()), file, line);
}
