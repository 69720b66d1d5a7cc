// PagePlan.cpp - output names and resolutions of the pages of a run.
// Method: names are derived from the input by plain string work, nothing is
//   looked up on disk here. A resolution is taken from --dpi, else from the
//   file when it describes a plausible page, else guessed from the pixel size.
// Units: dpi = pixels per inch; paper sizes in inches.
#include "tools/PagePlan.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace tool {
namespace {

struct Paper { const char *name; double shortInches, longInches; };
const Paper Papers[] = {{"A4", 8.27, 11.69}, {"Letter", 8.5, 11.0}};

const int CommonDpis[] = {150, 200, 240, 300, 400, 600};

// A page whose long side would be shorter than a small receipt or longer than
// a large drawing at the file's resolution has a wrong resolution field
// (scanners that write 72 dpi or 1200 dpi for a 300-dpi scan).
const double ShortestPlausibleInches = 3.0;
const double LongestPlausibleInches = 25.0;

const char *const TemporaryMark = ".autorotate-";

const char *const WritableExtensions[] = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".webp", ".pdf"};
const char *const DocumentExtensions[] = {".tif", ".tiff", ".pdf"};

int NearestCommonDpi(double dpi)
{
    int best = CommonDpis[0];
    for (int candidate : CommonDpis)
        if (std::fabs(std::log(dpi / candidate)) < std::fabs(std::log(dpi / best))) best = candidate;
    return best;
}

std::string PageTag(int page)
{
    char tag[24];
    std::snprintf(tag, sizeof tag, "-p%04d", page);
    return tag;
}

}  // namespace

PathParts SplitPath(const std::string &path)
{
    PathParts parts;
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    parts.folder = path.substr(0, nameStart);
    std::string name = path.substr(nameStart);
    std::size_t dot = name.rfind('.');
    // a leading dot marks a hidden file, not an extension
    if (dot == std::string::npos || dot == 0) {
        parts.stem = name;
    } else {
        parts.stem = name.substr(0, dot);
        parts.extension = name.substr(dot);
    }
    return parts;
}

bool IsWritableExtension(const std::string &extension)
{
    for (const char *candidate : WritableExtensions)
        if (strcasecmp(candidate, extension.c_str()) == 0) return true;
    return false;
}

bool IsDocumentExtension(const std::string &extension)
{
    for (const char *candidate : DocumentExtensions)
        if (strcasecmp(candidate, extension.c_str()) == 0) return true;
    return false;
}

std::string OutputPath(const OutputRule &rule, const std::string &input, int page, int pages)
{
    PathParts parts = SplitPath(input);
    std::string extension = IsWritableExtension(parts.extension) ? parts.extension : ".png";
    std::string tag = pages > 1 ? PageTag(page) : "";
    // a PDF's pages one file each are pictures
    if (pages > 1 && strcasecmp(extension.c_str(), ".pdf") == 0) extension = ".png";
    if (rule.folder.empty()) return parts.folder + parts.stem + rule.suffix + tag + extension;
    std::string folder = rule.folder;
    if (folder.back() != '/') folder += '/';
    return folder + parts.stem + tag + extension;
}

std::string TemporaryPrefix(const RunStamp &run)
{
    return std::string(TemporaryMark) + std::to_string(run.pid) + "-" + std::to_string(run.start) + "-";
}

std::string TemporaryPath(const std::string &output, const RunStamp &run, int job)
{
    PathParts parts = SplitPath(output);
    // keep the name well inside NAME_MAX whatever the output's length
    std::string stem = parts.stem.substr(0, 120);
    return parts.folder + TemporaryPrefix(run) + std::to_string(job) + "-" + stem + parts.extension;
}

bool ReadTemporaryName(const std::string &name, RunStamp *run)
{
    *run = RunStamp{};
    // ours at the start, or an image writer's own made from ours: "." + ours
    std::size_t at = name.compare(0, std::strlen(TemporaryMark), TemporaryMark) == 0 ? 0 : 1;
    if ((at == 1 && name[0] != '.') || name.compare(at, std::strlen(TemporaryMark), TemporaryMark) != 0)
        return false;
    at += std::strlen(TemporaryMark);
    unsigned long long numbers[3] = {0, 0, 0};  // pid, start, job
    for (unsigned long long &number : numbers) {
        std::size_t digits = 0;
        while (at + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[at + digits])) && digits < 20)
            number = number * 10 + static_cast<unsigned>(name[at + digits++] - '0');
        if (digits == 0 || digits >= 20 || at + digits >= name.size() || name[at + digits] != '-') return false;
        at += digits + 1;
    }
    if (numbers[0] == 0 || numbers[0] > 0x7fffffffULL) return false;
    run->pid = static_cast<int>(numbers[0]);
    run->start = numbers[1];
    return true;
}

int GuessDpi(int width, int height, const char **paper)
{
    if (paper != nullptr) *paper = Papers[0].name;
    double shortSide = width < height ? width : height;
    double longSide = width < height ? height : width;
    if (shortSide <= 0) return CommonDpis[0];
    const Paper *best = nullptr;
    double bestMismatch = 0.0, bestDpi = 0.0;
    for (const Paper &p : Papers) {
        double dpiShort = shortSide / p.shortInches;
        double dpiLong = longSide / p.longInches;
        double mismatch = std::fabs(std::log(dpiShort / dpiLong));
        if (best == nullptr || mismatch < bestMismatch) {
            best = &p;
            bestMismatch = mismatch;
            bestDpi = std::sqrt(dpiShort * dpiLong);
        }
    }
    if (paper != nullptr) *paper = best->name;
    return NearestCommonDpi(bestDpi);
}

DpiChoice ChooseDpi(int forcedDpi, const ImageFacts &facts)
{
    DpiChoice choice;
    if (forcedDpi > 0) {
        choice.dpi = forcedDpi;
        return choice;
    }
    if (facts.vector) {
        choice.dpi = VectorDpi;
        return choice;
    }
    const char *paper = nullptr;
    int guess = GuessDpi(facts.width, facts.height, &paper);
    char text[200];
    if (facts.dpi <= 0) {
        std::snprintf(text, sizeof text, "no resolution in the file; assuming %d dpi (%s page)", guess, paper);
        choice.dpi = guess;
        choice.warning = text;
        return choice;
    }
    double longInches = (facts.width > facts.height ? facts.width : facts.height) / double(facts.dpi);
    if (longInches >= ShortestPlausibleInches && longInches <= LongestPlausibleInches) return choice;
    std::snprintf(text, sizeof text, "the file's %d dpi would make a %.1f-inch page; assuming %d dpi (%s page)",
                  facts.dpi, longInches, guess, paper);
    choice.dpi = guess;
    choice.warning = text;
    return choice;
}

}  // namespace tool
