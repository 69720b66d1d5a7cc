// JobWireFuzzer.cpp - the line format between the tool and its workers, on
// any bytes a pipe could carry.
// Input: one byte, the size of the pieces the bytes are handed to the line
// reader in (1..256), then the bytes themselves, read as lines.
// Findings: a line the reader cuts other than at its newline; a decoded line
// that does not encode back to the same bytes, or fields that do not survive
// an encoding; a number that does not read back exactly from its text; an
// integer accepted outside its range; a crash or a sanitizer report.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzInput.h"
#include "tools/JobWire.h"

namespace {

using tool::DecodeLine;
using tool::EncodeLine;

// Every field of a decoded line read as the numbers the tool reads from it.
void CheckNumbers(const std::vector<std::string> &fields)
{
    for (const std::string &field : fields) {
        double value = 1.0;
        if (tool::ParseNumber(field, &value) && !std::isnan(value)) {
            double back = 0.0;
            FUZZ_CHECK(tool::ParseNumber(tool::ExactNumber(value), &back), "a number's text reads back");
            FUZZ_CHECK(std::memcmp(&back, &value, sizeof value) == 0, "a number reads back exactly");
        }
        long long whole = 7;
        if (tool::ParseInt(field, -1000, 1LL << 40, &whole)) {
            FUZZ_CHECK(whole >= -1000 && whole <= (1LL << 40), "an integer in its range");
            long long back = 0;
            FUZZ_CHECK(tool::ParseInt(std::to_string(whole), -1000, 1LL << 40, &back) && back == whole,
                       "an integer's text reads back");
        } else {
            FUZZ_CHECK(whole == 0, "a refused integer reads as 0");
        }
    }
}

void CheckLine(const std::string &line)
{
    std::vector<std::string> fields;
    if (!DecodeLine(line, &fields)) {
        FUZZ_CHECK(line.find('\\') != std::string::npos, "only an escape can be refused");
        return;
    }
    FUZZ_CHECK(!fields.empty(), "a line has a field");
    std::string encoded = EncodeLine(fields);
    // the format is one to one: the only escapes are the three it writes
    FUZZ_CHECK(encoded == line + "\n", "a decoded line encodes back to its bytes");
    std::vector<std::string> again;
    FUZZ_CHECK(DecodeLine(encoded.substr(0, encoded.size() - 1), &again) && again == fields,
               "fields survive an encoding");
    CheckNumbers(fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    std::size_t piece = std::size_t(in.Byte()) + 1;
    const std::string bytes(reinterpret_cast<const char *>(in.Rest()), in.Left());

    // the reader hands out exactly the newline-ended pieces, however the bytes arrive
    tool::LineReader reader;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.Append(bytes.data() + at, std::min(piece, bytes.size() - at));
        std::string line;
        while (reader.Next(&line)) lines.push_back(line);
    }
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        expected.push_back(bytes.substr(start, end - start));
    FUZZ_CHECK(lines == expected, "lines are cut at their newlines");
    FUZZ_CHECK(reader.Empty() == (start == bytes.size()), "what is left is the unended rest");
    for (const std::string &line : lines) CheckLine(line);

    // any finite double sent as a field comes back bit for bit
    fuzz::FuzzInput numbers(data, size);
    while (numbers.Left() >= 8) {
        double value = numbers.Double();
        if (!std::isfinite(value)) continue;
        std::string line = EncodeLine({"R", tool::ExactNumber(value)});
        std::vector<std::string> fields;
        FUZZ_CHECK(DecodeLine(line.substr(0, line.size() - 1), &fields) && fields.size() == 2,
                   "a number field decodes");
        double back = 0.0;
        FUZZ_CHECK(tool::ParseNumber(fields[1], &back), "an angle's text reads back");
        FUZZ_CHECK(std::memcmp(&back, &value, sizeof value) == 0, "an angle reads back exactly");
    }
    return 0;
}
