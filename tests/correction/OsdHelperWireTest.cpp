// OsdHelperWireTest.cpp - the batch's Tesseract helper spoken to directly:
// the real program started as a helper, channels handed to it over its
// control socket as the tool hands them, requests written by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tool/ToolProcess.h"
#include "tools/correction/refine/OsdWire.h"

using namespace tooltest;
namespace wire = refine::wire;

namespace {

constexpr int HelperFd = 10;  // where the helper finds its control socket

class OsdHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        int control[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control));
        std::string program = BuildProgram("autorotate");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(control[1], HelperFd);  // dup2 clears close-on-exec
            setenv("AUTOROTATE_OSD_HELPER", std::to_string(HelperFd).c_str(), 1);
            execl(program.c_str(), program.c_str(), "measure", "page.png", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(control[1]);
        control_ = control[0];
    }
    void TearDown() override
    {
        if (control_ >= 0) close(control_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // A new channel: one end sent to the helper, the other returned.
    int Channel()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        const bool sent = wire::SendDescriptor(control_, pair[1], true);
        close(pair[1]);
        if (!sent) {
            close(pair[0]);
            return -1;
        }
        return pair[0];
    }

    // True when the helper's child closed the channel (within 60 s).
    static bool Closed(int fd)
    {
        char byte;
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, 60000) == 1 && read(fd, &byte, 1) == 0;
    }

    pid_t pid_ = -1;
    int control_ = -1;
};

wire::RequestHead Head(uint32_t width, uint32_t height)
{
    wire::RequestHead head{};
    head.magic = wire::RequestMagic;
    head.width = width;
    head.height = height;
    head.wordsPerLine = (width + 31) / 32;
    head.dpi = 150;
    head.xres = head.yres = 150;
    return head;
}

// What no worker sends closes that one channel, and only it: the helper
// answers a well-formed page on a channel it gets afterwards (a blank page,
// on which Tesseract finds nothing), and ends when its control socket does.
TEST_F(OsdHelper, RefusesWhatNoWorkerSendsAndAnswersTheRest)
{
    wire::RequestHead wrongMagic = Head(64, 64);
    wrongMagic.magic ^= 1;
    wire::RequestHead tooWide = Head(wire::MostSide + 1, 64);
    wire::RequestHead wrongWords = Head(64, 64);
    wrongWords.wordsPerLine = 1;
    wire::RequestHead noResolution = Head(64, 64);
    noResolution.dpi = 0;
    const struct { const char *what; wire::RequestHead head; std::size_t payload; } refused[] = {
        {"a wrong magic number", wrongMagic, 0},
        {"a page wider than any", tooWide, 0},
        {"rows of the wrong length", wrongWords, 0},
        {"no resolution", noResolution, 0},
        {"a short page", Head(64, 64), 100},
    };
    for (const auto &r : refused) {
        int fd = Channel();
        ASSERT_GE(fd, 0) << r.what;
        std::vector<char> bytes(sizeof r.head + r.payload, '\0');
        std::memcpy(bytes.data(), &r.head, sizeof r.head);
        ASSERT_TRUE(wire::WriteAll(fd, bytes.data(), bytes.size(), 10000)) << r.what;
        if (r.payload != 0) shutdown(fd, SHUT_WR);  // the page ends early
        EXPECT_TRUE(Closed(fd)) << r.what;
        close(fd);
    }

    int fd = Channel();
    ASSERT_GE(fd, 0);
    const wire::RequestHead head = Head(640, 480);
    std::vector<uint32_t> words(static_cast<std::size_t>(head.wordsPerLine) * head.height, 0u);
    ASSERT_TRUE(wire::WriteAll(fd, &head, sizeof head, 10000));
    ASSERT_TRUE(wire::WriteAll(fd, words.data(), words.size() * sizeof(uint32_t), 10000));
    wire::AnswerHead answer{};
    ASSERT_TRUE(wire::ReadAll(fd, &answer, sizeof answer, 60000));
    EXPECT_EQ(wire::AnswerMagic, answer.magic);
    EXPECT_EQ(0, answer.found) << "a blank page has no characters";
    std::string messages(answer.messageBytes, '\0');
    ASSERT_TRUE(answer.messageBytes == 0 || wire::ReadAll(fd, &messages[0], messages.size(), 10000));
    close(fd);

    close(control_);
    control_ = -1;
    int status = -1;
    ASSERT_EQ(pid_, waitpid(pid_, &status, 0));
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
