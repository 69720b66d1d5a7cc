// FuzzInput.h - reads a fuzzer's bytes from the front, as the harnesses'
// input formats are laid out, so seed files can be written by hand.
// Past the end every read gives 0; nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Left() const { return size_ - used_; }
    const uint8_t *Rest() const { return data_ + used_; }

    uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
    uint16_t U16()
    {
        uint16_t high = Byte();
        return static_cast<uint16_t>(high << 8 | Byte());
    }
    uint32_t U32()
    {
        uint32_t high = U16();
        return high << 16 | U16();
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    double Double()
    {
        uint64_t bits = uint64_t(U32()) << 32 | U32();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A value from table when the selector byte is below 128 (the usual
    // case for hand-written seeds), else the next four bytes as they stand.
    template <std::size_t N>
    int32_t Pick(const int32_t (&table)[N])
    {
        uint8_t selector = Byte();
        return selector < 128 ? table[selector % N] : I32();
    }
    // Up to count bytes; fewer near the end.
    std::size_t Take(std::size_t count, const uint8_t **bytes)
    {
        std::size_t taken = count < Left() ? count : Left();
        *bytes = Rest();
        used_ += taken;
        return taken;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Draws straight strokes read from in until it runs dry (at most MaxStrokes
// strokes and MaxStrokePixels plotted, which keeps a run fast):
// 7 bytes each - x (2), y (2), length / 4, shape (bits 0-2 thickness - 1,
// bit 3 along the columns), slope (signed: positions across per 256 along).
// plot(x, y) is called only for positions inside width x height.
constexpr int MaxStrokes = 400;
constexpr int32_t MaxStrokePixels = 60000;

template <class Plot>
void DrawStrokes(FuzzInput &in, int32_t width, int32_t height, Plot plot)
{
    if (width <= 0 || height <= 0) return;
    int32_t budget = MaxStrokePixels;
    for (int stroke = 0; stroke < MaxStrokes && budget > 0 && in.Left() >= 7; ++stroke) {
        int32_t x0 = in.U16() % width, y0 = in.U16() % height;
        int32_t length = in.Byte() * 4 + 1;
        uint8_t shape = in.Byte();
        int32_t slope = static_cast<int8_t>(in.Byte());
        int32_t thickness = (shape & 7) + 1;
        bool down = (shape & 8) != 0;
        for (int32_t a = 0; a < length; ++a) {
            int32_t across = a * slope / 256;
            for (int32_t t = 0; t < thickness; ++t) {
                int32_t x = down ? x0 + across + t : x0 + a;
                int32_t y = down ? y0 + a : y0 + across + t;
                if (x >= 0 && x < width && y >= 0 && y < height && budget-- > 0) plot(x, y);
            }
        }
    }
}

// Stops the fuzzer with a message when an invariant does not hold; libFuzzer
// keeps the input that did it.
#define FUZZ_CHECK(condition, what)                                                 \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s) at %s:%d\n", what,     \
                         #condition, __FILE__, __LINE__);                           \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// The path of a scratch file of this run, made once (in TMPDIR, else /tmp,
// named after stem) and removed when the fuzzer exits.
inline const std::string &ScratchFile(const char *stem)
{
    static std::string path;
    if (!path.empty()) return path;
    const char *folder = std::getenv("TMPDIR");
    std::string pattern =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + stem + "-XXXXXX";
    int fd = mkstemp(&pattern[0]);
    FUZZ_CHECK(fd >= 0, "a scratch file");
    close(fd);
    path = pattern;
    std::atexit([] { unlink(path.c_str()); });
    return path;
}

}  // namespace fuzz
