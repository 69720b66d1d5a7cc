// GenPage.cpp - gen-page: writes a synthetic document page and, on request,
// the true position of its text lines.
//   gen-page [options] -o OUT.(png|tif|jpg)
// An existing output file is only replaced with --force, and then only once
// the new file is complete.
#include "tests/support/PageGenerator.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Printed to stdout for a lone --help or -h, and to stderr after a rejected command line. The
// option list is kept by hand, so a new option has to be added here as well as in the parsing
// functions below.
const char *const Usage =
    "usage: gen-page [--layout prose|two-columns|table|sparse] [--skew DEG] [--turn N]\n"
    "                [--noise F] [--seed N] [--dpi N] [--size WxH] [--justified]\n"
    "                [--font NAME] [--points PT] [--grey | --bilevel] [--force]\n"
    "                [--lines FILE.tsv] -o OUT.(png|tif|jpg)\n"
    "  --skew DEG   turn the content counter-clockwise by DEG (lines climb to the right)\n"
    "  --turn N     then turn the page clockwise by N quarter turns (0..3)\n"
    "  --noise F    mild scanner noise, 0 (clean) to 1\n"
    "  --grey       write 8-bit grey instead of RGB; --bilevel writes 1-bit\n"
    "  --lines FILE write one line per text line: startX startY endX endY (tab separated)\n"
    "  --force      replace OUT (and the lines file) if they exist\n";

// Filled by ParseArguments and read by main. An empty linesPath means no lines file was asked for.
// The numbers in pageSpec are only roughly checked while parsing; GeneratePage does the full range
// check.
struct Options {
    pagegen::PageSpec pageSpec;
    pagegen::SaveColour colour = pagegen::SaveColour::Rgb;
    std::string output, linesPath;
    bool force = false;
};

// Accepts text only if strtol consumes all of it and the result lies in low..high: "12x" stops at
// the x and "" converts nothing, so both fail. The bounds must fit an int, or the cast would
// change the number. *value is untouched on failure.
bool ParseInt(const char *text, long low, long high, int *value)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale error would
    // reject a good number.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool ParseDouble(const char *text, double *value)
{
    char *end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    // strtod accepts "nan" and "inf" without an error, so the finite check has to turn them away.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// "2480x3508" splits at index 4 into 2480 and 3508. "2480x" leaves an empty height and "1x2x3"
// leaves "2x3"; ParseInt refuses both. The width may already be stored when the height fails.
bool ParseSize(const std::string &text, int *width, int *height)
{
    const size_t cross = text.find_first_of("xX");
    if (cross == std::string::npos) return false;
    return ParseInt(text.substr(0, cross).c_str(), 1, 1000000, width) &&
           ParseInt(text.substr(cross + 1).c_str(), 1, 1000000, height);
}

// Applies one option that takes a value; false if the value is bad.
bool ApplyValue(const std::string &name, const char *value, Options *options)
{
    pagegen::PageSpec &pageSpec = options->pageSpec;
    int seed = 0;
    if (name == "--layout") return pagegen::ParseLayout(value, &pageSpec.layout);
    if (name == "--skew") return ParseDouble(value, &pageSpec.skewDegrees);
    if (name == "--turn") return ParseInt(value, 0, 3, &pageSpec.quarterTurns);
    if (name == "--noise") return ParseDouble(value, &pageSpec.noise);
    if (name == "--dpi") return ParseInt(value, 1, 100000, &pageSpec.dpi);
    if (name == "--size") return ParseSize(value, &pageSpec.widthPx, &pageSpec.heightPx);
    if (name == "--points") return ParseDouble(value, &pageSpec.fontPoints);
    if (name == "--font") { pageSpec.font = value; return true; }
    // An empty path is refused because emptiness already stands for "no lines file".
    if (name == "--lines") { options->linesPath = value; return !options->linesPath.empty(); }
    if (name == "-o") { options->output = value; return !options->output.empty(); }
    if (name == "--seed") {
        // The upper bound is the largest 32-bit int and the lower is 0, so the cast to unsigned
        // keeps the value.
        if (!ParseInt(value, 0, 2147483647, &seed)) return false;
        pageSpec.seed = static_cast<unsigned>(seed);
        return true;
    }
    return false;
}

// Must list the same names as ApplyValue: a name missing here is reported as an unknown option,
// and one missing there as a bad value.
bool TakesValue(const std::string &name)
{
    for (const char *known : {"--layout", "--skew", "--turn", "--noise", "--dpi", "--size", "--points",
                              "--font", "--lines", "-o", "--seed"})
        if (name == known) return true;
    return false;
}

// Returns false after printing the problem.
bool ParseArguments(int argc, char **argv, Options *options)
{
    // Options are applied from left to right, so a later one overrides an earlier one: "--grey
    // --bilevel" gives bilevel.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--justified") options->pageSpec.justified = true;
        else if (name == "--grey") options->colour = pagegen::SaveColour::Grey;
        else if (name == "--bilevel") options->colour = pagegen::SaveColour::Bilevel;
        else if (name == "--force") options->force = true;
        else if (TakesValue(name)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "gen-page: %s needs a value\n", name.c_str());
                return false;
            }
            // The next argument is taken whatever it looks like, which lets "--skew -1.5" work.
            // The increment also makes argv[i] in the message below the value, not the name.
            if (!ApplyValue(name, argv[++i], options)) {
                std::fprintf(stderr, "gen-page: bad value for %s: '%s'\n", name.c_str(), argv[i]);
                return false;
            }
        } else {
            std::fprintf(stderr, "gen-page: unknown option '%s'\n", name.c_str());
            return false;
        }
    }
    if (options->output.empty()) {
        std::fprintf(stderr, "gen-page: no output file given (-o OUT.png)\n");
        return false;
    }
    // The lines file is renamed into place after the image, so a shared name would leave only the
    // text. The output is known to be non-empty here, so an absent lines file cannot match it.
    if (options->output == options->linesPath) {
        std::fprintf(stderr, "gen-page: the lines file must differ from the image file\n");
        return false;
    }
    return true;
}

bool Exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// An empty path passes, so main can ask about the lines file whether or not one was requested.
bool MayWrite(const std::string &path, bool force)
{
    if (path.empty() || force || !Exists(path)) return true;
    std::fprintf(stderr, "gen-page: %s exists; pass --force to replace it\n", path.c_str());
    return false;
}

// Writes the truth beside the target, then renames it into place.
bool SaveLines(const pagegen::GeneratedPage &page, const std::string &path)
{
    // Staying in the target's folder lets rename replace the target in one step; the process id
    // keeps runs going at the same time from sharing a partial file.
    const std::string temporary = path + ".part" + std::to_string(getpid());
    std::FILE *file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "gen-page: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    for (const pagegen::LineTruth &line : page.lines)
        std::fprintf(file, "%.3f\t%.3f\t%.3f\t%.3f\n", line.startX, line.startY, line.endX, line.endY);
    // Read before fclose, after which the stream may no longer be used.
    const bool written = std::ferror(file) == 0;
    // fclose comes first so the file is closed even after a failed write. It also flushes buffered
    // text, so a full disk may show up only here; rename runs only if both succeeded.
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "gen-page: %s: cannot write: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Parses the options, checks both targets, generates the page in memory, then saves the image and
// finally the lines. Exit status is 0 for success, 1 for a refused or failed run and 2 for a bad
// command line.
int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Checked before any work, so an existing lines file stops the run before the image is
    // written.
    if (!MayWrite(options.output, options.force) || !MayWrite(options.linesPath, options.force)) return 1;
    pagegen::GeneratedPage page;
    // Values that parse can still be refused here: "--noise 2" is a valid number, but GeneratePage
    // throws because noise must lie in 0..1.
    try {
        page = pagegen::GeneratePage(options.pageSpec);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "gen-page: %s\n", error.what());
        return 1;
    }
    if (!pagegen::SavePage(page, options.output, options.colour)) return 1;
    // The image is already in place by now and stays there if the lines cannot be written.
    if (!options.linesPath.empty() && !SaveLines(page, options.linesPath)) return 1;
    return 0;
}
