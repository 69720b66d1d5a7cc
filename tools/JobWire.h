// JobWire.h - the line format between the tool and its workers.
//   std::string EncodeLine(const std::vector<std::string> &fields)
//   bool DecodeLine(const std::string &line, std::vector<std::string> *fields)
//   std::string ExactNumber(double value) / bool ParseNumber(...)
// A message is one line: fields separated by tabs, ended by a newline. Inside
// a field a backslash, a tab and a newline are written "\\", "\t" and "\n",
// so any byte string (a file name too) travels unchanged.
#pragma once

#include <string>
#include <vector>

namespace tool {

// The whole line, newline included.
std::string EncodeLine(const std::vector<std::string> &fields);

// line comes without its newline. *fields is cleared first; false on a
// dangling or unknown escape.
bool DecodeLine(const std::string &line, std::vector<std::string> *fields);

// Collects bytes as they arrive from a pipe and hands out whole lines.
class LineReader {
public:
    void Append(const char *bytes, std::size_t count) { pending_.append(bytes, count); }
    // Gives: the next whole line without its newline; false when none is complete.
    bool Next(std::string *line);
    bool Empty() const { return pending_.empty(); }

private:
    std::string pending_;
};

// Decimal text that reads back as exactly the same double.
std::string ExactNumber(double value);
// Strict: the whole text must be a number. *value is 0 on failure.
bool ParseNumber(const std::string &text, double *value);
bool ParseInt(const std::string &text, long long low, long long high, long long *value);

}  // namespace tool
