// JobWire.cpp - encoding of the messages between the tool and its workers.
// Method: escape the three bytes that structure a line, nothing else; numbers
//   go as the shortest decimal text that reads back to the same double.
#include "tools/JobWire.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tool {

std::string EncodeLine(const std::vector<std::string> &fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '\t';
        for (char c : fields[i]) {
            if (c == '\\') line += "\\\\";
            else if (c == '\t') line += "\\t";
            else if (c == '\n') line += "\\n";
            else line += c;
        }
    }
    line += '\n';
    return line;
}

bool DecodeLine(const std::string &line, std::vector<std::string> *fields)
{
    fields->clear();
    fields->emplace_back();
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields->emplace_back();
            continue;
        }
        if (c != '\\') {
            fields->back() += c;
            continue;
        }
        if (++i == line.size()) return false;
        switch (line[i]) {
        case '\\': fields->back() += '\\'; break;
        case 't': fields->back() += '\t'; break;
        case 'n': fields->back() += '\n'; break;
        default: return false;
        }
    }
    return true;
}

bool LineReader::Next(std::string *line)
{
    std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line->assign(pending_, 0, end);
    pending_.erase(0, end + 1);
    return true;
}

std::string ExactNumber(double value)
{
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char text[40];
    // whole degrees read best without an exponent: 90, not 9e+01
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

bool ParseNumber(const std::string &text, double *value)
{
    *value = 0.0;
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    // ERANGE also marks a result below the normal range, which is exact
    // enough to keep (a subnormal reads back as itself); only overflow fails
    if (end != text.c_str() + text.size() || (errno == ERANGE && std::isinf(parsed))) return false;
    *value = parsed;
    return true;
}

bool ParseInt(const std::string &text, long long low, long long high, long long *value)
{
    *value = 0;
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) return false;
    if (parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

}  // namespace tool
