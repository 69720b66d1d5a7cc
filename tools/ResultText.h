// ResultText.h - the text the tool prints for one page.
//   std::string JsonLine(const PageReport &report)
//   std::string HumanLine(const PageReport &report)
//   std::string JsonString(const std::string &bytes)
#pragma once

#include <string>

#include "tools/correction/Refinement.h"

namespace tool {

// Status texts as the plug-in sends them.
constexpr const char *StatusOk = ":OK";
constexpr const char *StatusFail = ":FAIL";
constexpr const char *StatusFalse = ":FALSE";
// The tool's own: --skip-existing left the page alone, its output exists.
constexpr const char *StatusSkipped = "skipped";

struct PageReport {
    std::string input;
    int page = 1;             // counts from 1
    int pages = 1;            // of the input
    bool written = false;     // output holds the result
    std::string output;
    std::string status;       // StatusOk, StatusFail or StatusFalse
    bool hasTurn = false;
    double turn = 0.0;        // degrees, AutoRotate's answer
    bool hasSkew = false;
    double skew = 0.0;        // degrees, Deskew's answer
    long long ms = 0;         // wall time of the page in the worker
    int dpi = 0;              // the resolution the page was read at; 0 = not read
    bool dpiGuessed = false;  // the file gave none (or an impossible one): dpi is a guess
    bool skewApplied = true;  // false: the skew was below --min-skew, the page only turned
    std::string error;        // why the page failed; empty on success
    Refinement refinement;    // the correction stage's part, when it ran
};

// One JSON object and a newline:
// {"input":..,"page":N,"output":..|null,"status":..,"turn":..|null,"skew":..|null,
//  ...,"ms":N,"dpi":N|null,"dpi_guessed":true|false}
// (output names the file written, or the existing file of a skipped page)
std::string JsonLine(const PageReport &report);

// "scan.png: turned -90, skew 2.13 -> scan-fixed.png (84 ms)" and a newline;
// "scan.png: skipped, scan-fixed.png exists" for a skipped page.
std::string HumanLine(const PageReport &report);

// A JSON string literal. Valid UTF-8 passes unchanged; a byte that is not
// part of valid UTF-8 becomes U+FFFD.
std::string JsonString(const std::string &bytes);

// "scan.tif page 3" for a page of a multi-page input, else the input itself.
std::string PageLabel(const PageReport &report);

}  // namespace tool
