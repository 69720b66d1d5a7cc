// JpegWriter.h - JPEG files of corrected pages: quarter and half turns of a
// JPEG file by moving its DCT blocks (nothing decoded, nothing lost), and
// host bitmaps encoded at a chosen quality.
//   JpegTurnResult TurnJpegFile(const char *input, int quarterTurns, const char *output, std::string *reason)
//   bool WriteJpegFile(const BitmapBuffer *bitmap, const JpegEncoding &encoding, const char *output, std::string *reason)
#pragma once

#include <string>
#include <vector>

class BitmapBuffer;

enum class JpegTurnResult {
    Done,       // output holds the turned file, every block moved exactly
    NotWhole,   // the size is not a whole number of blocks: no lossless turn exists; nothing written
    Failed,     // *reason says why; nothing written
};

// Copies input to output (created with O_EXCL) turned clockwise by
// quarterTurns * 90 degrees (any integer; 0 copies the file's bytes as
// they are). The markers (resolution, EXIF, ICC profile) are kept.
JpegTurnResult TurnJpegFile(const char *input, int quarterTurns, const char *output, std::string *reason);

// The same on bytes in memory: *turned gets the turned file's bytes.
JpegTurnResult TurnJpegBytes(const std::vector<unsigned char> &bytes, int quarterTurns,
                             std::vector<unsigned char> *turned, std::string *reason);

struct JpegEncoding {
    int quality = 90;       // 1..100
    bool grey = false;      // one component
    int subsampling = -1;   // TurboJPEG's TJSAMP_* for colour; -1 = 4:2:0
    bool progressive = false;
};

// Borrows: bitmap (RGB, read only). Encodes it into output (created with
// O_EXCL), with the bitmap's resolution in a JFIF header (none when 0).
bool WriteJpegFile(const BitmapBuffer *bitmap, const JpegEncoding &encoding, const char *output,
                   std::string *reason);

// The same into memory: *bytes gets the file's bytes.
bool EncodeJpeg(const BitmapBuffer *bitmap, const JpegEncoding &encoding, std::vector<unsigned char> *bytes,
                std::string *reason);
