// DeflatePiecesTest.cpp - pieces compressed alone and joined are one deflate
// stream that zlib inflates to the data, at every level and cut, whether
// igzip's piece is kept or libdeflate's (clean pages, white runs, whose
// blocks are walked and reopened); compressible pieces stay compressed (no
// fallback to stored blocks), and data that does not compress still comes
// back whole. The walk finds the final block of libdeflate's streams at all
// its levels, whatever bit they end on, and refuses a stream it cannot follow.
#include "host/images/DeflatePieces.h"
#include "host/images/DeflateBlockWalk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace {

std::vector<unsigned char> Inflate(const std::vector<unsigned char> &stream, std::size_t expected, bool *ended)
{
    // The 16 spare bytes let a stream that yields too much show up as a longer result instead of
    // being cut to the expected size.
    std::vector<unsigned char> out(expected + 16);
    z_stream z{};
    // Negative window bits select raw deflate, without zlib's header and checksum, with a 32 KB
    // window.
    EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
    z.next_in = const_cast<unsigned char *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the whole input and room for the whole output are given.
    // Z_STREAM_END needs a block marked final, and leftover input would mean that the mark came
    // too early.
    const int result = inflate(&z, Z_FINISH);
    *ended = result == Z_STREAM_END && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

std::vector<unsigned char> Data(const std::string &kind, std::size_t bytes)
{
    std::vector<unsigned char> data(bytes);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        const unsigned char noise = static_cast<unsigned char>(state >> 24);
        if (kind == "random") data[i] = noise;
        else if (kind == "white") data[i] = 255;
        else if (kind == "clean") data[i] = i % 2571 == 0 ? 0 : (i / 2571) % 40 == 7 && (noise & 3) == 0 ? 30 : 255;
        else data[i] = (i % 2570) < 2200 && (noise & 7) == 0 ? static_cast<unsigned char>(noise & 0x3F) : 255;  // page
    }
    return data;
}

TEST(DeflatePieces, JoinedPiecesInflateToTheData)
{
    struct Case {
        const char *kind;
        std::size_t bytes, piece;
    };
    const Case cases[] = {
        {"page", 3000000, std::size_t(1) << 20}, {"page", 300000, 1000},     {"page", 200000, 65536 + 7},
        {"white", 2000000, 333333},              {"random", 200000, 70000},  {"random", 1000, 1},
        {"page", 1, 1},                          {"page", 50000, 4999},
        {"clean", 3000000, std::size_t(1) << 20}, {"clean", 400000, 65536 + 7}, {"clean", 100000, 99999},
    };
    for (int level : {0, 1, 2, 3}) {
        PieceCompressor compressor(level);
        ASSERT_TRUE(compressor.Ready());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bytes) + " in pieces of " +
                         std::to_string(c.piece) + " at level " + std::to_string(level));
            const std::vector<unsigned char> data = Data(c.kind, c.bytes);
            std::vector<unsigned char> stream, piece;
            for (std::size_t at = 0; at < data.size(); at += c.piece) {
                const std::size_t length = data.size() - at < c.piece ? data.size() - at : c.piece;
                const bool last = at + length == data.size();
                ASSERT_TRUE(compressor.Compress(data.data() + at, length, last, &piece));
                if (length >= 1000 && std::string(c.kind) != "random") {
                    EXPECT_LT(piece.size(), length * 3 / 4) << "piece at " << at << " was not compressed";
                }
                stream.insert(stream.end(), piece.begin(), piece.end());
            }
            bool ended = false;
            EXPECT_TRUE(Inflate(stream, data.size(), &ended) == data);
            EXPECT_TRUE(ended) << "the stream ends with its last piece";
        }
    }
}

TEST(DeflateBlockWalk, FindsTheFinalBlockOfLibdeflatesStreams)
{
    FinalBlockFinder finder;
    ASSERT_TRUE(finder.Ready());
    for (int level : {1, 2, 6, 12}) {
        libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
        ASSERT_NE(nullptr, compressor);
        for (const char *kind : {"page", "white", "clean", "random"}) {
            for (std::size_t bytes : {std::size_t(1), std::size_t(777), std::size_t(300000), std::size_t(2000000)}) {
                SCOPED_TRACE(std::string(kind) + " " + std::to_string(bytes) + " at level " + std::to_string(level));
                const std::vector<unsigned char> data = Data(kind, bytes);
                std::vector<unsigned char> stream(libdeflate_deflate_compress_bound(compressor, bytes));
                stream.resize(libdeflate_deflate_compress(compressor, data.data(), bytes, stream.data(), stream.size()));
                ASSERT_FALSE(stream.empty());
                uint64_t header = 0, end = 0;
                ASSERT_TRUE(finder.Find(stream.data(), stream.size(), &header, &end));
                EXPECT_EQ(stream.size(), (end + 7) / 8) << "the final block ends in the last byte";
                EXPECT_LT(header, end);
                EXPECT_EQ(1, (stream[header >> 3] >> (header & 7)) & 1) << "the final bit is set at the header";
                // cut short, or with the final block's header turned into a
                // reserved block type, the stream cannot be followed
                if (stream.size() > 8) {
                    EXPECT_FALSE(finder.Find(stream.data(), stream.size() - 4, &header, &end));
                    std::vector<unsigned char> bad = stream;
                    bad[0] |= 0x06;  // block type 3 at the first header
                    EXPECT_FALSE(finder.Find(bad.data(), bad.size(), &header, &end));
                }
            }
        }
        libdeflate_free_compressor(compressor);
    }
}

}  // namespace
