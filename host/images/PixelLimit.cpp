// PixelLimit.cpp - the largest page, in pixels, that this process reads.
//   std::uint64_t DefaultPixelLimit(int workers, std::string *origin)
//   void SetPixelLimit(std::uint64_t pixels, const std::string &origin)
//   bool CheckPixelLimit(const char *path, int width, int height, std::string *error)
// Method: the memory is the smaller of the machine's physical memory and the
//   limit of this process' control group (cgroup v2 memory.max, else v1
//   memory.limit_in_bytes); half of it is shared by the workers.
// Invariants: the limit is one process-wide value, read under a mutex; a
//   read never changes it except to fill in the default once.
// Units: pixels; memory in bytes.
#include "host/images/PixelLimit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <sched.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"
#include "host/images/ImageFiles.h"

namespace {

const std::uint64_t FixedPixelLimit = MaxImagePixelBytes / 3;

std::mutex limitMutex;
std::uint64_t limitPixels = 0;  // 0 = not set yet
std::string limitOrigin;

// A number of bytes in a control group file; 0 when there is none or "max".
std::uint64_t ReadLimitFile(const std::string &path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text == "max") return 0;
    try {
        return std::stoull(text);
    } catch (...) {
        return 0;
    }
}

std::uint64_t ControlGroupLimit()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0) {
            std::uint64_t limit = ReadLimitFile("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
            if (limit > 0) return limit;
        }
    }
    // cgroup v1 reports "no limit" as a huge number, which the minimum below ignores
    return ReadLimitFile("/sys/fs/cgroup/memory/memory.limit_in_bytes");
}

std::uint64_t UsableMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGE_SIZE);
    std::uint64_t physical = pages > 0 && pageBytes > 0 ? std::uint64_t(pages) * std::uint64_t(pageBytes) : 0;
    std::uint64_t group = ControlGroupLimit();
    if (physical == 0) return group;
    return group > 0 ? std::min(physical, group) : physical;
}

int UsableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

// "324.0 million pixels", or the plain count below a hundred thousand.
std::string PixelCount(std::uint64_t pixels)
{
    char text[48];
    if (pixels >= 100000) std::snprintf(text, sizeof text, "%.1f million pixels", double(pixels) / 1e6);
    else std::snprintf(text, sizeof text, "%llu pixels", static_cast<unsigned long long>(pixels));
    return text;
}

}  // namespace

std::uint64_t DefaultPixelLimit(int workers, std::string *origin)
{
    if (workers <= 0) workers = UsableCores();
    std::uint64_t memory = UsableMemory();
    if (origin != nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, "from half of this machine's %.1f GB of memory for %d page%s at once",
                      double(memory) / 1e9, workers, workers == 1 ? "" : "s");
        *origin = text;
    }
    std::uint64_t perWorker = memory / 2 / std::uint64_t(workers);
    return std::clamp(perWorker / PeakBytesPerPixel, MinPixelLimit, FixedPixelLimit);
}

void SetPixelLimit(std::uint64_t pixels, const std::string &origin)
{
    std::lock_guard<std::mutex> guard(limitMutex);
    limitPixels = std::clamp<std::uint64_t>(pixels, 1, FixedPixelLimit);
    limitOrigin = origin;
}

std::uint64_t PixelLimit(std::string *origin)
{
    std::lock_guard<std::mutex> guard(limitMutex);
    if (limitPixels == 0) limitPixels = DefaultPixelLimit(1, &limitOrigin);
    if (origin != nullptr) *origin = limitOrigin;
    return limitPixels;
}

bool CheckPixelLimit(const char *path, int width, int height, std::string *error)
{
    std::string origin;
    std::uint64_t limit = PixelLimit(&origin);
    std::uint64_t pixels = std::uint64_t(width > 0 ? width : 0) * std::uint64_t(height > 0 ? height : 0);
    if (pixels <= limit) return true;
    return FailFile(error, path, "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is refused (" + PixelCount(pixels) + "; the limit is " + PixelCount(limit) +
                                     ", " + origin + ")");
}
