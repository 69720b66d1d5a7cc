// MemoryLimitTest.cpp - the autorotate program under a real limit on its
// address space (prlimit --as, what ulimit -v sets), from below what its
// libraries need to load up to enough for a page: it must never die by a
// signal and never end in failure without a word on stderr.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/robust/RobustSupport.h"

namespace {

const char *const Prlimit = "/usr/bin/prlimit";

struct Command {
    const char *what;
    std::vector<std::string> arguments;
};

TEST(MemoryLimit, NeverASignalNeverASilentFailure)
{
#if defined(KEL_ASAN)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    if (access(Prlimit, X_OK) != 0) GTEST_SKIP() << "no " << Prlimit;
    char folder[] = "/tmp/kel-memlimit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string sample = std::string(KEL_ROBUST_SOURCE_DIR) + "/samples/skewed-page.png";
    const Command commands[] = {
        {"deskew one page", {"deskew", sample, "-o", std::string(folder) + "/out.png", "--force"}},
        {"run a script", {"run", "/dev/null"}},
    };
    int outOfMemory = 0, corrected = 0;
    for (const Command &command : commands) {
        // the program alone (libvips is opened only for files that need it) starts in about 50 MB
        for (long kb = 30000; kb <= 400000; kb += 10000) {
            std::vector<std::string> argv = {Prlimit, "--as=" + std::to_string(kb * 1024), KEL_ROBUST_TOOL};
            argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
            robusttest::Outcome run = robusttest::Run(argv, folder, uid_t(-1), gid_t(-1), {}, 120);
            std::string what = std::string(command.what) + " within " + std::to_string(kb) + " kB";
            ASSERT_NE(-1, run.exitCode) << what << ": ended by a signal; stderr: " << run.err;
            if (run.exitCode == 0) {
                ++corrected;
                continue;
            }
            // a process that stopped on lack of memory leaves its event's name behind
            unlink(("/dev/shm/sem.QORVANTE_CANCELED_EVENT_" + std::to_string(run.pid)).c_str());
            EXPECT_NE(std::string::npos, run.err.find_first_not_of(" \n")) << what << ": exit " << run.exitCode
                                                                          << " without a word";
            if (run.err.find("out of memory") != std::string::npos) ++outOfMemory;
        }
    }
    std::printf("%d runs succeeded, %d said \"out of memory\"\n", corrected, outOfMemory);
    EXPECT_GT(corrected, 0) << "no limit was enough: the test says nothing";
    EXPECT_GT(outOfMemory, 0);
    std::remove((std::string(folder) + "/out.png").c_str());
    rmdir(folder);
}

}  // namespace
