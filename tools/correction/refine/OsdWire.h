// OsdWire.h - what a worker and the batch's Tesseract helper send each other
// (OsdAsk.cpp asks, OsdServe.cpp answers), and how they read and write it;
// and how the tool hands the helper a channel (tools/OsdHelperLink.cpp).
// Native byte order: both ends are processes of one build on one machine.
//   request  RequestHead, then height * wordsPerLine 32-bit words: the 1-bit
//            page in Leptonica's layout, padding bits as they were
//   answer   AnswerHead, then messageBytes of Tesseract's messages
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace refine {
namespace wire {

constexpr uint32_t RequestMagic = 0x514f534b;  // "KSOQ"
constexpr uint32_t AnswerMagic = 0x414f534b;   // "KSOA"
constexpr uint32_t MostSide = 1u << 16;        // the straightened ink is at about 200 dpi
constexpr uint32_t MostMessageBytes = 1u << 20;

struct RequestHead {
    uint32_t magic;
    uint32_t width, height, wordsPerLine;
    int32_t dpi;         // handed to Tesseract as the source resolution
    int32_t xres, yres;  // the Pix's own
};

struct AnswerHead {
    uint32_t magic;
    int32_t found;
    int32_t degrees;
    float confidence, scriptConfidence;
    char script[32];
    uint32_t messageBytes;
};

// Waits until fd is ready for events; waitMs < 0: no wait here (the read
// or write itself blocks).
inline bool Ready(int fd, short events, int waitMs)
{
    if (waitMs < 0) return true;
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// All of n bytes, or false (an error, the end of the stream, no progress
// for waitMs).
inline bool ReadAll(int fd, void *data, std::size_t n, int waitMs)
{
    char *at = static_cast<char *>(data);
    while (n > 0) {
        if (!Ready(fd, POLLIN, waitMs)) return false;
        ssize_t got = read(fd, at, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool WriteAll(int fd, const void *data, std::size_t n, int waitMs)
{
    const char *at = static_cast<const char *>(data);
    while (n > 0) {
        if (!Ready(fd, POLLOUT, waitMs)) return false;
        ssize_t put = send(fd, at, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Sends fd over a local socket in a one-byte message (SCM_RIGHTS), as the
// tool hands the helper a worker's end of its channel; never blocks unless
// wait. False when the message did not go.
inline bool SendDescriptor(int socket, int fd, bool wait)
{
    char byte = 'C';
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;) {
        ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (sent < 0 && errno == EINTR) continue;
        return sent == 1;
    }
}

}  // namespace wire
}  // namespace refine
