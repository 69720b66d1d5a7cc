// DeflatePieces.h - one deflate stream compressed in pieces on several
// threads by libdeflate, which compresses only whole streams.
//   bool DeflatePiece(libdeflate_compressor *compressor, const unsigned char *data, std::size_t length,
//                     bool last, std::vector<unsigned char> *out)
// No image format here: raw deflate bytes.
#pragma once

#include <cstddef>
#include <vector>

struct libdeflate_compressor;

// Compresses data[0, length) alone (no dictionary) into *out as one piece
// of a raw deflate stream. The last piece ends the stream (its final block);
// any other ends byte-aligned and open: libdeflate's final block is marked
// not final and an empty stored block follows it, so the pieces joined in
// order inflate to their data joined. The bytes depend only on the data, the
// compressor's level and last. False only when out of memory.
bool DeflatePiece(libdeflate_compressor *compressor, const unsigned char *data, std::size_t length, bool last,
                  std::vector<unsigned char> *out);
