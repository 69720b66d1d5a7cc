// ToolOptions.cpp - parsing of the command line.
// Method: the first word that is not an option names the command; options
//   take their value as the next word or after "=" (--dpi=300, -j4 too);
//   bundled short flags are read letter by letter, and a value option among
//   them takes the rest of the word or the next one (-qj4, -fo out/);
//   words that are not options are input files. Every value is checked here,
//   so later stages meet only sound options.
#include "tools/ToolOptions.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "host/images/ImageFiles.h"
#include "tools/JobWire.h"
#include "tools/PageFinish.h"

namespace tool {
namespace {

// The words that name a command. Version has no entry, since only --version and -V choose it.
struct CommandName { const char *name; Command command; };
const CommandName CommandNames[] = {
    {"orient", Command::Orient}, {"deskew", Command::Deskew}, {"fix", Command::Fix},
    {"measure", Command::Measure}, {"run", Command::Run}, {"help", Command::Help},
};

// Compared without regard to case. The message for --log-level in ApplyValueOption spells the same
// names out by hand, so a change here has to be made there too.
const char *const LevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};

// Options that take a value.
const char *const ValueOptions[] = {"-o", "--output", "--dpi", "--or", "--lr", "-j", "--jobs",
                                    "--max-pixels", "--log", "--log-level", "--jpeg-quality", "--min-skew",
                                    "--fill", "--page-timeout"};

// A word of the command line as a message shows it: in quotes, on one line
// (a control character as \xNN).
std::string Quoted(const std::string &word)
{
    std::string shown = "'";
    for (char c : word) {
        // Made unsigned first: where char is signed, a UTF-8 byte such as 0xc3 would be negative,
        // fall below 0x20 and be escaped. As it is, bytes from 0x80 up pass unchanged.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
    }
    return shown + "'";
}

// Shared by the main loop, IsBundle and ApplyBundle. The match is exact, so a word such as
// --dpi=300 has to be split before it is asked about.
bool TakesValue(const std::string &name)
{
    for (const char *option : ValueOptions)
        if (name == option) return true;
    return false;
}

// On failure *target keeps what it had and *problem names the option, the range and the word
// given. The range has to fit an int, because the result is narrowed to one.
bool SetIntOption(const std::string &name, const std::string &value, long long low, long long high,
                  int *target, std::string *problem)
{
    long long parsed = 0;
    if (!ParseInt(value, low, high, &parsed)) {
        *problem = name + " wants a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not " + Quoted(value);
        return false;
    }
    *target = static_cast<int>(parsed);
    return true;
}

// A number from low to high; wants says what, for the message.
bool SetRealOption(const std::string &name, const std::string &value, double low, double high, const char *wants,
                   double *target, std::string *problem)
{
    double parsed = 0;
    // Written as a negated "inside the range" test so that a NaN, for which both comparisons are
    // false, is refused too.
    if (!ParseNumber(value, &parsed) || !(parsed >= low && parsed <= high)) {
        *problem = name + " wants " + wants + ", not " + Quoted(value);
        return false;
    }
    *target = parsed;
    return true;
}

// ApplyFormOption's message repeats this limit as text, so the two have to change together.
const double MaxMinSkewDegrees = 45.0;

// Handles the three options for the form of the output. Whatever is neither --jpeg-quality nor
// --min-skew is read as a fill, so the caller must pass no other name.
bool ApplyFormOption(const std::string &name, const std::string &value, ToolOptions *options,
                     std::string *problem)
{
    if (name == "--jpeg-quality") return SetIntOption(name, value, 1, 100, &options->jpegQuality, problem);
    if (name == "--min-skew")
        return SetRealOption(name, value, 0, MaxMinSkewDegrees, "degrees from 0 to 45", &options->minSkewDegrees,
                             problem);
    // Parsed only to check it; the options keep the text as typed, not the parsed choice.
    FillChoice fill;
    if (!ParseFill(value, &fill)) {
        *problem = "--fill wants white, auto or #RRGGBB, not " + Quoted(value);
        return false;
    }
    options->fill = value;
    return true;
}

// The branches end with --log-level as the remaining case, so a name added to ValueOptions without
// a branch of its own here would be checked as a log level.
bool ApplyValueOption(const std::string &name, const std::string &value, ToolOptions *options,
                      std::string *problem)
{
    if (name == "-o" || name == "--output") {
        // An empty output is how the options say "next to each input", so --output= with nothing
        // after it is refused instead of passing for an option not given.
        if (value.empty()) { *problem = name + " wants a file or folder name"; return false; }
        options->output = value;
        return true;
    }
    // 0 means that no resolution was given, and the lower bound of 10 keeps it from being typed;
    // --jobs, --max-pixels and --jpeg-quality start at 1 to the same effect.
    if (name == "--dpi") return SetIntOption(name, value, 10, 10000, &options->dpi, problem);
    if (name == "--or") return SetIntOption(name, value, -2147483647LL - 1, 2147483647LL, &options->orHint, problem);
    if (name == "--lr") return SetIntOption(name, value, -2147483647LL - 1, 2147483647LL, &options->lrHint, problem);
    if (name == "-j" || name == "--jobs") return SetIntOption(name, value, 1, 256, &options->jobs, problem);
    if (name == "--max-pixels")
        return SetIntOption(name, value, 1, MaxImagePixelBytes / 3, &options->maxPixels, problem);
    if (name == "--jpeg-quality" || name == "--min-skew" || name == "--fill")
        return ApplyFormOption(name, value, options, problem);
    if (name == "--page-timeout")
        return SetRealOption(name, value, 0, MaxPageTimeoutSeconds, "seconds from 0 (no limit) to 1000000",
                             &options->pageTimeout, problem);
    if (name == "--log") {
        if (value.empty()) { *problem = "--log wants a file name"; return false; }
        options->logFile = value;
        return true;
    }
    if (!IsLogLevelName(value)) {
        *problem = "--log-level wants TRACE, DEBUG, INFO, WARN, ERROR, FATAL or OFF, not " + Quoted(value);
        return false;
    }
    options->logLevel = value;
    return true;
}

// Help and version replace the command itself, which is how ApplyFlagWord sees that reading should
// stop. A name that matches nothing is reported in the last branch.
bool ApplyFlag(const std::string &name, ToolOptions *options, std::string *problem)
{
    if (name == "--in-place") options->inPlace = true;
    else if (name == "--force" || name == "-f") options->force = true;
    else if (name == "--skip-existing") options->skipExisting = true;
    else if (name == "--json") options->json = true;
    else if (name == "--plugin-only") options->pluginOnly = true;
    else if (name == "--split") options->split = true;
    else if (name == "--keep-size") options->keepSize = true;
    else if (name == "--quiet" || name == "-q") options->quiet = true;
    else if (name == "--help" || name == "-h") options->command = Command::Help;
    else if (name == "--version" || name == "-V") options->command = Command::Version;
    else {
        *problem = "unknown option " + Quoted(name) + " (see autorotate --help)";
        return false;
    }
    return true;
}

// Splits "--name=value" and "-j4"; *hasValue tells whether a value was attached.
void SplitOption(const std::string &word, std::string *name, std::string *value, bool *hasValue)
{
    *hasValue = false;
    *name = word;
    value->clear();
    // The first equals sign splits the word, so a value may hold more of them: --log=a=b.txt gives
    // --log and a=b.txt. The short form -j4 gives -j and 4.
    std::size_t equals = word.find('=');
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        *name = word.substr(0, equals);
        *value = word.substr(equals + 1);
        *hasValue = true;
    } else if (word.size() > 2 && word[1] != '-' && (word[1] == 'j' || word[1] == 'o')) {
        *name = word.substr(0, 2);
        *value = word.substr(2);
        *hasValue = true;
    }
}

// A flag; *stop when it asks for the help or the version (nothing more is read).
bool ApplyFlagWord(const std::string &name, ToolOptions *options, std::string *problem, bool *stop)
{
    Command before = options->command;
    if (!ApplyFlag(name, options, problem)) return false;
    *stop = options->command == Command::Help || options->command == Command::Version;
    if (!*stop) options->command = before == Command::None ? options->command : before;
    return true;
}

// True for "-qf" and the like: one dash, several letters, not "-j4" or "-ofile".
bool IsBundle(const std::string &word)
{
    // -j4 is left to SplitOption because -j takes a value; -fj4 is a bundle because its first
    // letter, f, is a flag.
    return word.size() > 2 && word[0] == '-' && word[1] != '-' && !TakesValue(word.substr(0, 2));
}

// Reads the bundle argv[*i] letter by letter; a value option ends it.
bool ApplyBundle(int argc, char **argv, int *i, ToolOptions *options, std::string *problem, bool *stop)
{
    const std::string word = argv[*i];
    for (std::size_t k = 1; k < word.size(); ++k) {
        std::string name = std::string("-") + word[k];
        if (TakesValue(name)) {
            // In -qj4 the j is at k = 2 and substr(3) gives 4. In -fo the o comes last, so
            // substr(3) is empty and the next word is taken.
            std::string value = word.substr(k + 1);
            if (value.empty()) {
                // Tested before *i moves: argv[argc] is a null pointer, which cannot be made into
                // a string.
                if (*i + 1 >= argc) { *problem = "option " + Quoted(name) + " wants a value"; return false; }
                // Moving the caller's index makes its loop pass over the word used up here.
                value = argv[++*i];
            }
            return ApplyValueOption(name, value, options, problem);
        }
        // ApplyFlag's message names only the option; this one adds the word it stood in, for
        // example '-z' in '-qz'.
        if (!ApplyFlagWord(name, options, problem, stop)) {
            *problem = "unknown option " + Quoted(name) + " in " + Quoted(word) + " (see autorotate --help)";
            return false;
        }
        // After h or V the remaining letters are not looked at: -hz asks for the help, while -zh
        // fails on z.
        if (*stop) return true;
    }
    return true;
}

// Checks what no single option can tell, once the whole line is read. The first test that applies
// gives the message, so their order matters: measure with both --in-place and -o is told that the
// two exclude each other, not that measure writes nothing.
bool CheckCombination(const ToolOptions &o, std::string *problem)
{
    bool batch = o.command == Command::Orient || o.command == Command::Deskew ||
                 o.command == Command::Fix || o.command == Command::Measure;
    if (o.command == Command::None) *problem = "no command given (orient, deskew, fix, measure or run)";
    else if (o.command == Command::Run && o.inputs.empty()) *problem = "run wants a Lua script";
    else if (batch && o.inputs.empty()) *problem = "no input files";
    else if (o.inPlace && !o.output.empty()) *problem = "--in-place and -o exclude each other";
    else if (o.command == Command::Measure && (o.inPlace || !o.output.empty()))
        *problem = "measure writes nothing; it takes neither -o nor --in-place";
    else if (o.skipExisting && o.command == Command::Measure) *problem = "measure writes nothing; nothing to skip";
    else if (o.skipExisting && o.force) *problem = "--skip-existing and --force exclude each other";
    else if (o.skipExisting && o.inPlace) *problem = "--skip-existing and --in-place exclude each other";
    else return true;
    return false;
}

}  // namespace

bool IsLogLevelName(const std::string &name)
{
    for (const char *level : LevelNames)
        if (strcasecmp(level, name.c_str()) == 0) return true;
    return false;
}

// Walks the words once, left to right. On false the options may be partly filled and only *problem
// counts. A help or version flag returns true at once, before later words are read or the
// combination is checked.
bool ParseToolOptions(int argc, char **argv, ToolOptions *options, std::string *problem)
{
    *options = ToolOptions{};
    problem->clear();
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Once run has its script, all later words are the script's, dashes or not: in run -q
        // s.lua -q the first -q is the tool's and the second goes to inputs.
        bool scriptArgument = options->command == Command::Run && !options->inputs.empty();
        // A lone dash and an empty word are shorter than 2 and count as plain words, which lets
        // run - name standard input as its script.
        if (scriptArgument || optionsEnded || word.size() < 2 || word[0] != '-') {
            // After "--" a word is not tried as a command: -- fix a.png puts fix and a.png into
            // the inputs, and CheckCombination then reports that no command was given.
            if (options->command == Command::None && !optionsEnded) {
                bool known = false;
                for (const CommandName &c : CommandNames)
                    if (word == c.name) { options->command = c.command; known = true; }
                if (!known) { *problem = "unknown command " + Quoted(word) + " (see autorotate --help)"; return false; }
                continue;
            }
            options->inputs.push_back(word);
            continue;
        }
        // Tested after the plain words, so a second "--" is an input, as is one among the script's
        // arguments.
        if (word == "--") { optionsEnded = true; continue; }
        // Has to come before SplitOption, which would pass -qj4 on as one unknown name.
        if (IsBundle(word)) {
            bool stop = false;
            if (!ApplyBundle(argc, argv, &i, options, problem, &stop)) return false;
            if (stop) return true;
            continue;
        }
        std::string name, value;
        bool hasValue = false;
        SplitOption(word, &name, &value, &hasValue);
        if (!TakesValue(name)) {
            if (hasValue) { *problem = "option " + Quoted(name) + " takes no value"; return false; }
            bool stop = false;
            if (!ApplyFlagWord(name, options, problem, &stop)) return false;
            if (stop) return true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) { *problem = "option " + Quoted(name) + " wants a value"; return false; }
            // The next word is the value even when it starts with a dash, so --or -1 works; it
            // also means that -o -q names an output called -q.
            value = argv[++i];
        }
        // A repeated option overwrites the earlier value: --dpi 200 --dpi 300 leaves 300.
        if (!ApplyValueOption(name, value, options, problem)) return false;
    }
    // The word help, unlike the flag, does not end the loop, so it arrives here; it needs no
    // inputs and should not fail over other options.
    if (options->command == Command::Help) return true;
    return CheckCombination(*options, problem);
}

const char *UsageText()
{
    // Adjacent literals join into one constant string, so the caller has nothing to free. Defaults
    // and limits such as 0.1 degrees, 600 seconds and quality 1-100 are written by hand and have
    // to follow the constants and the checks.
    return
        "Usage: autorotate COMMAND [OPTIONS] FILE...\n"
        "       autorotate run SCRIPT.lua [ARGS...]\n"
        "\n"
        "Turns scanned pages upright and straightens them.\n"
        "\n"
        "Commands:\n"
        "  orient     turn each page upright (0, 180, -90 or 90 degrees)\n"
        "  deskew     measure each page's skew and straighten it\n"
        "  fix        orient, then deskew the upright page (one resampling)\n"
        "  measure    print the turn and the skew of each page; write nothing\n"
        "  run        run a Lua script with kelhost and AutoRotate/Deskew available\n"
        "\n"
        "Inputs are PNG, JPEG, TIFF, WebP, GIF or PDF files; every page of a\n"
        "multi-page TIFF, PDF, WebP or GIF is corrected. Without -o the result goes\n"
        "next to the input as NAME-fixed.EXT (-oriented, -deskewed), in the input's\n"
        "form: bilevel stays bilevel, grey stays grey, a TIFF keeps its compression,\n"
        "a JPEG its quality (quarter turns move its blocks, nothing is lost), a PDF\n"
        "stays a PDF (its text layer, annotations and form fields are not carried\n"
        "over), a page with nothing to correct is copied as it is. A multi-page TIFF\n"
        "or PDF gives one file; with --split (and for WebP and GIF) one file a page,\n"
        "-p0001, -p0002, ... (PDF pages as PNG). GIF pages are written as PNG.\n"
        "\n"
        "Options:\n"
        "  -o FILE        the output, for a single input (one page, or a TIFF or PDF)\n"
        "  -o DIR/        a folder for the outputs (an existing folder, or a name\n"
        "                 ending in '/', which is created)\n"
        "  --in-place     write each result back over its input (single-page inputs)\n"
        "  -f, --force    overwrite existing output files\n"
        "  --skip-existing\n"
        "                 leave a page whose output exists alone and report it\n"
        "                 skipped, so a batch that was interrupted resumes\n"
        "  --dpi N        the pages' resolution (default: each page's own, else a\n"
        "                 guess from its pixel size for an A4 or US Letter page)\n"
        "  --or N         text direction hint: 0 estimate, 2 lines run down the page,\n"
        "                 other values: lines run across\n"
        "  --lr N         1 swaps the choice between two opposite turns\n"
        "  -j, --jobs N   pages corrected at once (default: one per core)\n"
        "  --max-pixels N refuse pages of more than N pixels (default: what half the\n"
        "                 memory holds for the jobs at once, at least 50 million)\n"
        "  --page-timeout S  a page (or the reading of a file) not done after S\n"
        "                 seconds is stopped and fails; the other pages go on\n"
        "                 (default 600; 0: no limit)\n"
        "  --plugin-only  the plug-in's answers and outputs alone, as a host gets\n"
        "                 them (default: refined by the correction stage)\n"
        "  --json         one JSON object per page on standard output (with the\n"
        "                 page's dpi and whether it was guessed)\n"
        "  -q, --quiet    print nothing but errors (JSON output stays)\n"
        "  --split        a multi-page file gives one file a page (-p0001 ...), not one file\n"
        "  --jpeg-quality N  re-encode JPEG data at quality N (1-100; default: the\n"
        "                 input's own, estimated from its tables, else 90)\n"
        "  --min-skew DEG a skew below DEG degrees is not straightened (default 0.1,\n"
        "                 above the refined skew's error, which stays under 0.03 on a\n"
        "                 corrected page): the page is copied as it is, or only\n"
        "                 turned, so a page fixed twice is unchanged (--plugin-only\n"
        "                 straightens every skew, as a host does)\n"
        "  --keep-size    crop or pad the corrected page, centred, to the input's size\n"
        "  --fill F       the colour of new area: white (default), auto (the page's own\n"
        "                 background, read from its border) or #RRGGBB\n"
        "  --log FILE     append the host log to FILE\n"
        "  --log-level L  TRACE, DEBUG (default), INFO, WARN, ERROR, FATAL or OFF\n"
        "  -h, --help     this text\n"
        "  -V, --version  the version\n"
        "\n"
        "Short options can be bundled: -qf is -q -f, -qj4 is -q -j 4.\n"
        "\n"
        "Exit status: 0 every page corrected (or skipped), 1 some page failed,\n"
        "2 usage error, 130 interrupted.\n"
        "\n"
        "Examples:\n"
        "  autorotate fix scan.png                      # writes scan-fixed.png\n"
        "  autorotate fix scans/*.tif -o fixed/         # a folder of pages\n"
        "  autorotate fix book.pdf                      # writes book-fixed.pdf\n"
        "  autorotate fix book.pdf --split -o pages/    # every PDF page as PNG\n"
        "  autorotate measure --json scans/*.png | jq -r '.skew'\n"
        "  autorotate deskew --in-place page.jpg\n"
        "  autorotate run myscript.lua page.png\n";
}

}  // namespace tool
