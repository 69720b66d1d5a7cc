// E2eSupport.h - what the end-to-end tests share: a temporary folder for page
// files, generated pages saved as PNG, and a script host that runs the
// plug-in's script functions the way the host engine does (a real Lua 5.1
// state, the kelhost module, the plug-in loaded with dlopen and registered
// through register_in_engine).
#pragma once

#include <string>
#include <vector>

#include "tests/support/PageGenerator.h"

struct lua_State;

namespace e2e {

// A page as plain RGB pixels, rows packed (3 * width bytes each).
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// The folder every page file of this test process goes to; made on first use
// and removed when the process ends.
const std::string &TempFolder();

// Generates the page and saves it as <TempFolder>/<name>.png; returns the
// path, or "" when the file could not be written.
// Gives: *page (when not null), the generated page itself.
std::string SaveGeneratedPage(const pagegen::PageSpec &pageSpec, const std::string &name,
                              pagegen::GeneratedPage *page = nullptr);

Rgb ToRgb(const pagegen::GeneratedPage &page);

// How far apart the ink of two pages of the same size lies: the sum of the
// absolute grey differences over the sum of both pages' darkness. 0 for equal
// pages, near 1 when their ink does not overlap at all; 1.0 for a size mismatch.
double InkDifference(const Rgb &a, const Rgb &b);

// The answer of one script function call on one page file.
struct Correction {
    bool ok = false;              // the function returned its result table
    double angle = 0.0;           // r[2]
    double againAngle = 0.0;      // the second function's angle on r[1], when asked
    bool againOk = false;
    Rgb copy;                     // the pixels of r[1]
    std::vector<std::string> callBacks;  // texts the CallBack global received
};

// A Lua 5.1 state with the standard libraries, kelhost (global and in
// package.loaded) and the plug-in registered; CallBack collects its texts.
class ScriptHost {
public:
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost &) = delete;
    ScriptHost &operator=(const ScriptHost &) = delete;

    bool Ready() const { return L_ != nullptr; }
    const std::string &Problem() const { return problem_; }
    lua_State *State() { return L_; }

    // Loads path with kelhost.load, calls function ("AutoRotate" or "Deskew")
    // with {"IM", page}; when again is given, calls that function on the copy;
    // when savePath is given, saves the copy there with kelhost.save.
    // Stack: [-0, +0].
    Correction Correct(const char *function, const std::string &path,
                       const char *again = nullptr, bool keepCopy = true,
                       const char *savePath = nullptr);

private:
    lua_State *L_ = nullptr;
    void *plugin_ = nullptr;
    std::string problem_;
};

// Where the build keeps its shared objects (KEL_BUILD_DIR/lib).
std::string LibraryFolder();
// The real scans, or "" when that folder is absent.
std::string SamplesFolder();

}  // namespace e2e
