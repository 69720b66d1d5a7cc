// VipsLibrary.cpp - starting libvips once per process, and its error text.
//   bool StartVipsLibrary(std::string *error), std::string TakeVipsError()
// Method: libvips starts without its loadable modules (see below), with its
//   operation cache off and two worker threads, its warnings dropped.
// Invariants: started at most once (std::call_once); a failure to start is
//   remembered and reported to every later caller.
#include "host/images/VipsLibrary.h"

#include <cstdlib>
#include <mutex>

namespace {

const int ModestConcurrency = 2;  // worker threads; pages are small work for libvips
const char *const HomeVariable = "VIPSHOME";  // where libvips looks for its modules

void DropMessage(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

}  // namespace

std::string TakeVipsError()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    for (char &c : text) {
        if (c == '\n') c = ';';
    }
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::string("unknown image library error") : text;
}

bool StartVipsLibrary(std::string *error)
{
    static std::once_flag once;
    static bool started = false;
    static std::string startError;
    std::call_once(once, [] {
        // libvips opens every module of its module folder as it starts: the
        // readers of ImageMagick, HEIF, JPEG XL, OpenSlide and PDF with all
        // their libraries, which is a third of the start of a one-page run,
        // and readers this host never runs (it runs only the reader of the
        // format it told from the bytes). So libvips starts with its home
        // below /dev/null, where no folder can exist, and the PDF module is
        // opened from libvips' own folder when a PDF is first read. The
        // variable is changed only for the length of the start, once per
        // process; the command-line tool starts no further worker until its
        // first worker has read a file, so no other thread reads the
        // environment meanwhile.
        const char *home = std::getenv(HomeVariable);
        const std::string savedHome = home != nullptr ? home : "";
        setenv(HomeVariable, "/dev/null", 1);
        const int failed = VIPS_INIT("kelhost");
        if (home != nullptr) setenv(HomeVariable, savedHome.c_str(), 1);
        else unsetenv(HomeVariable);
        if (failed != 0) {
            startError = "cannot start libvips (" + TakeVipsError() + ")";
            return;
        }
        // Cached loads would hand back stale pixels of a file rewritten since,
        // and keep memory growing; every operation runs afresh.
        vips_cache_set_max(0);
        if (std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(ModestConcurrency);
        // A damaged file fails its load with libvips' messages in the error;
        // the same messages as warnings on stderr would only say it twice.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, DropMessage, nullptr);
        started = true;
    });
    if (!started) *error = startError;
    return started;
}
