// ToolCliFixture.cpp - the shared pages, folders and JSON reader of the tool's tests.
#include "tests/tool/ToolCliFixture.h"

#include <cstdlib>
#include <sys/stat.h>

namespace tooltest {
namespace {

// Reads the tool's JSON lines back and cuts chunks out of PNG bytes for the tests. ParseJsonLines
// splits output at newlines and hands each piece to ParseJsonLine, which takes one flat object
// apart with ParseJsonString. The position is passed on, so a reader starts just where the one
// before it stopped. WithoutChunk stands apart from these and works on raw bytes.
bool ParseJsonString(const std::string &s, std::size_t *at, std::string *out)
{
    if (s[*at] != '"') return false;
    for (++*at; *at < s.size(); ++*at) {
        char c = s[*at];
        if (c == '"') {
            ++*at;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            *out += c;
            continue;
        }
        // A backslash at the very end reads the string's terminating zero, which matches no escape
        // and so ends in false.
        char e = s[++*at];
        const std::string simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
        // The two strings run in parallel: n is at index 5 of the first, and index 5 of the second
        // is the newline.
        if (simple.find(e) != std::string::npos) *out += meaning[simple.find(e)];
        else if (e == 'u' && *at + 4 < s.size()) {
            unsigned code = std::stoul(s.substr(*at + 1, 4), nullptr, 16);
            if (code < 0x80) *out += static_cast<char>(code);
            else *out += "?";
            *at += 4;
        } else return false;
    }
    return false;
}

}  // namespace

bool ParseJsonLine(const std::string &s, JsonObject *object)
{
    object->clear();
    std::size_t at = 0;
    if (s.empty() || s[at++] != '{') return false;
    while (at < s.size()) {
        std::string key;
        if (!ParseJsonString(s, &at, &key) || s[at++] != ':') return false;
        JsonValue value;
        if (s.compare(at, 4, "null") == 0) {
            at += 4;
        } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
            value.kind = JsonValue::Number;  // a flag: 1 or 0
            value.number = s[at] == 't' ? 1 : 0;
            at += s[at] == 't' ? 4 : 5;
        } else if (s[at] == '"') {
            value.kind = JsonValue::String;
            if (!ParseJsonString(s, &at, &value.text)) return false;
        } else {
            char *end = nullptr;
            value.kind = JsonValue::Number;
            value.number = std::strtod(s.c_str() + at, &end);
            if (end == s.c_str() + at) return false;
            at = static_cast<std::size_t>(end - s.c_str());
        }
        (*object)[key] = value;
        // The closing brace must be the last character. An empty object fails earlier, because a
        // key has to follow the opening brace.
        if (s[at] == '}') return at + 1 == s.size();
        if (s[at++] != ',') return false;
    }
    return false;
}

std::vector<JsonObject> ParseJsonLines(const std::string &out)
{
    std::vector<JsonObject> objects;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        JsonObject object;
        EXPECT_TRUE(ParseJsonLine(out.substr(start, end - start), &object)) << out.substr(start, end - start);
        // A line that failed to parse is added too, so the count still matches the lines printed.
        objects.push_back(object);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return objects;
}

std::string WithoutChunk(const std::string &png, const char *type)
{
    std::string kept = png.substr(0, 8);
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(png.data() + at);
        // The length is big-endian and counts the data alone; length, type and CRC add 12 bytes,
        // so 9 bytes of data make a chunk of 21.
        std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (png.compare(at + 4, 4, type) != 0) kept += png.substr(at, length + 12);
        at += length + 12;
    }
    return kept;
}

std::string ToolCli::pagesPath_, ToolCli::folder_;

}  // namespace tooltest
