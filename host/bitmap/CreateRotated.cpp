// CreateRotated.cpp - a turned copy of a bitmap.
//   BitmapBuffer *bbTransformations::CreateRotated(const BitmapBuffer *source,
//                                                  double angleDegrees,
//                                                  progress_callback *progress)
//   void bbTransformations::SetTurnedPixelsUnwanted(bool unwanted)
//   void bbTransformations::SetCopiedPixelsUnwanted(bool unwanted)
//   bool bbTransformations::CreateRotatedGrey(grey, width, height, angleDegrees, progress, out)
// Method: the angle is reduced modulo 360 (fmod is exact). Multiples of 90
//   degrees are pure pixel moves: quarter turns walk the output in tiles of
//   512 rows by 64 columns, so the strided reads of the source stay in cache.
//   Any other angle maps every output pixel back into the source and samples
//   it bilinearly (7-bit fractions, weights summing to 2^14; AngleSampling.h,
//   four pixels at a time where a row allows); the source position advances
//   along a row by fixed-point (32.32) steps, so only the start of each row
//   is computed in floating point; the output is walked in
//   tiles of 64 x 64, so that a turn near a quarter turn, whose output rows
//   run down the source, reads from cache, and of 64 rows x 1024 columns
//   elsewhere, whose long stretches of source rows stream in (an A4 page
//   turned 1.3 degrees on one thread: RGB 11.6 ms against 24.6 in tiles of
//   64 columns, grey 4.7 against 5.9).
// Threads: every kind of turn is cut into units (tiles, bands of 64 rows)
//   that up to eight threads share; each pixel is computed alone, so the
//   output does not depend on the number of threads.
// Sense: a positive angle turns the page clockwise as displayed with row 0 at
//   the top. A page whose text lines climb to the right by a degrees comes
//   back level from an angle of a.
// Invariants: the output is a function of the input alone: integer sampling,
//   with SSE2 forming exactly the sums of the portable code, and row starts in
//   plain double arithmetic. Everything outside the source is white. The
//   source is only read, under Lock, and unlocked on every exit.
// Cancellation: with a progress record, the process's cancellation event is
//   polled before the first unit and again after every 64 output rows' worth
//   of pixels (one thread at a time); a seen signal is reset, the record's
//   proceed flag cleared, no further unit started and null returned.
// Allocations: one bitmap (two GlobalAlloc blocks), freed again on cancellation.
#include "host/bitmap/BitmapBuffer.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "host/bitmap/AngleSampling.h"
#include "host/bitmap/GreySampling.h"
#include "host/bitmap/GreyTurn.h"
#include "host/bitmap/SampleWeights.h"
#include "host/bitmap/BitmapStorage.h"
#include "host/platform/Platform.h"
#include "host/platform/WorkerThreads.h"

namespace {

const int PollRows = 64;  // output rows between two looks at the cancellation event
const double FixedOne = 4294967296.0;  // 2^32: one pixel in 32.32 fixed point
const double BoxSlack = 1e-6;          // pixels; rounding noise that must not grow the canvas
thread_local bool turnedPixelsUnwanted = false;  // SetTurnedPixelsUnwanted, per thread
thread_local bool copiedPixelsUnwanted = false;  // SetCopiedPixelsUnwanted, per thread

// True when the user has cancelled: the event is reset, proceed cleared.
// Nothing is polled without a progress record.
bool CancelSeen(progress_callback *progress)
{
    if (progress == nullptr) return false;
    char name[64];
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(name, sizeof name));
    if (event == nullptr) return false;
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    if (signalled) ResetEvent(event);
    CloseHandle(event);
    if (signalled) progress->proceed = 0;
    return signalled;
}

// Where output pixel (X, Y) of a lossless turn reads from: the byte offset
// base + X * stepX + Y * stepY into the source pixels.
struct PixelWalk {
    std::ptrdiff_t base, stepX, stepY;
};

// quarterTurns clockwise (1..3); the output size follows from it.
PixelWalk WalkForQuarterTurns(int quarterTurns, int32_t width, int32_t height)
{
    const std::ptrdiff_t pixel = 3, row = static_cast<std::ptrdiff_t>(width) * 3;
    const std::ptrdiff_t lastX = (width - 1) * pixel, lastY = (height - 1) * row;
    switch (quarterTurns) {
    case 1: return {lastY, -row, pixel};           // out(X, Y) = in(Y, H-1-X)
    case 2: return {lastY + lastX, -pixel, -row};  // out(X, Y) = in(W-1-X, H-1-Y)
    default: return {lastX, row, -pixel};          // out(X, Y) = in(W-1-Y, X)
    }
}

inline void CopyPixel(const unsigned char *from, unsigned char *to)
{
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Asks the cache for the line at address in + offset ahead of its use. A
// hint only: an address past the pixels is never read, so no pointer is formed.
inline void PrefetchLine(const unsigned char *in, std::ptrdiff_t offset)
{
#if defined(__GNUC__)
    __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(in) + offset));
#else
    (void)in;
    (void)offset;
#endif
}

// Bytes ahead in a source row at which a quarter turn asks for the next line.
const std::ptrdiff_t PrefetchBytes = 96;

// Moves one row of a tile: count pixels to `to`, read along the walk from
// offset. A pixel is moved as one 4-byte word whose fourth byte the next
// pixel overwrites; the last one goes byte by byte, since the byte after it
// may already hold a finished pixel, and so does every pixel whose word would
// reach past the end of the source. With a prefetch distance (bytes, signed:
// the way the later rows of the tile read the source row), each source row
// the walk crosses is asked for the line that far on: the tile's source rows
// are too many streams for the hardware to follow alone.
void MoveTileRow(const unsigned char *in, std::size_t inBytes, std::ptrdiff_t offset, std::ptrdiff_t stepX,
                 unsigned char *to, int count, std::ptrdiff_t prefetchAhead)
{
    const std::ptrdiff_t lastOffset = offset + (count - 1) * stepX;
    const std::ptrdiff_t highest = offset > lastOffset ? offset : lastOffset;
    if (static_cast<std::size_t>(highest) + 4 > inBytes) {
        for (int x = 0; x < count - 1; ++x, to += 3, offset += stepX) CopyPixel(in + offset, to);
    } else if (prefetchAhead != 0) {
        for (int x = 0; x < count - 1; ++x, to += 3, offset += stepX) {
            uint32_t word;
            std::memcpy(&word, in + offset, 4);
            std::memcpy(to, &word, 4);
            PrefetchLine(in, offset + prefetchAhead);
        }
    } else {
        for (int x = 0; x < count - 1; ++x, to += 3, offset += stepX) {
            uint32_t word;
            std::memcpy(&word, in + offset, 4);
            std::memcpy(to, &word, 4);
        }
    }
    CopyPixel(in + offset, to);
}

// Tiles of a lossless turn: TileRows output rows (a long run along each
// source row) by TileColumns output columns (source rows). Measured on an A4
// page, tall narrow tiles beat square ones by a third.
const int TileRows = 512;
const int TileColumns = 64;

// Looks at the cancellation event for threads that share one turn, one
// thread at a time; once a signal is seen, every later look says so.
class SharedCancelPoll {
public:
    explicit SharedCancelPoll(progress_callback *progress) : progress_(progress) {}
    bool Seen()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!cancelled_ && CancelSeen(progress_)) cancelled_ = true;
        return cancelled_;
    }

private:
    progress_callback *progress_;
    std::mutex mutex_;
    bool cancelled_ = false;
};

// Runs work(unit) for units 0 .. units - 1 (tiles of a lossless turn, bands
// of a copy or of an angle turn) on threads threads (ThreadsFor the units,
// decided before the output is allocated, since a lossless turn or copy
// that one thread fills stays on small pages), in order. Before every
// pollEvery-th unit the cancellation event is looked at, so the looks come
// as often as a single thread would make them; once a signal is seen no
// further unit starts and the answer is false.
template <typename Work>
bool RunUnits(std::size_t units, std::size_t pollEvery, progress_callback *progress, unsigned threads,
              const Work &work)
{
    SharedCancelPoll poll(progress);
    const std::size_t every = pollEvery > 0 ? pollEvery : 1;
    return ForEachUnit(units, threads, [&](std::size_t unit) {
        if (unit % every == 0 && poll.Seen()) return false;
        work(unit);
        return true;
    });
}

// Tiles below which one more thread costs more than it saves.
const std::size_t MinTilesPerThread = 16;

// Gives: a bitmap whose pixel (X, Y) is the source's at walk.base + X stepX
// + Y stepY (the sides swapped when swapSides), or null.
BitmapBuffer *MovePixels(const BitmapBuffer *source, const unsigned char *in, const PixelWalk &walk, bool swapSides,
                         progress_callback *progress)
{
    const int32_t outWidth = swapSides ? source->Height() : source->Width();
    const int32_t outHeight = swapSides ? source->Width() : source->Height();
    const std::size_t tilesAcross = static_cast<std::size_t>((outWidth + TileColumns - 1) / TileColumns);
    const std::size_t bands = static_cast<std::size_t>((outHeight + TileRows - 1) / TileRows);
    const unsigned threads = ThreadsFor(bands * tilesAcross, MinTilesPerThread);
    BitmapBuffer *out = CreateUninitialisedBitmap(outWidth, outHeight, source->Resolution(), threads);
    if (out == nullptr) return nullptr;
    const std::size_t inBytes = source->RowBytes() * static_cast<std::size_t>(source->Height());
    // A look at the event every PollRows rows' worth of pixels, in whole tiles.
    const std::size_t pollEvery = static_cast<std::size_t>(PollRows) * static_cast<std::size_t>(outWidth) /
                                  (static_cast<std::size_t>(TileRows) * TileColumns);
    const bool done = RunUnits(bands * tilesAcross, pollEvery, progress, threads, [&](std::size_t tile) {
        const int band = static_cast<int>(tile / tilesAcross) * TileRows;
        const int tileX = static_cast<int>(tile % tilesAcross) * TileColumns;
        const int endRow = band + TileRows < outHeight ? band + TileRows : outHeight;
        const int endX = tileX + TileColumns < outWidth ? tileX + TileColumns : outWidth;
        for (int y = band; y < endRow; ++y) {
            unsigned char *to = out->Pixels() + static_cast<std::size_t>(y) * out->RowBytes() +
                                static_cast<std::size_t>(tileX) * 3;
            const std::ptrdiff_t offset = walk.base + tileX * walk.stepX + y * walk.stepY;
            // One row in 16 prefetches: 16 rows read 48 bytes of each source row.
            const std::ptrdiff_t prefetchAhead =
                swapSides && (y - band) % 16 == 0 ? (walk.stepY > 0 ? PrefetchBytes : -PrefetchBytes) : 0;
            MoveTileRow(in, inBytes, offset, walk.stepX, to, endX - tileX, prefetchAhead);
        }
    });
    if (!done) {
        BitmapBuffer::Destroy(out);
        return nullptr;
    }
    return out;
}

// Gives: the source turned by quarterTurns * 90 degrees clockwise (1..3), or null.
BitmapBuffer *TurnByQuarters(const BitmapBuffer *source, const unsigned char *in, int quarterTurns,
                             progress_callback *progress)
{
    return MovePixels(source, in, WalkForQuarterTurns(quarterTurns, source->Width(), source->Height()),
                      quarterTurns % 2 == 1, progress);
}

// Gives: the source transposed, out(X, Y) = in(Y, X), or null.
BitmapBuffer *Transposed(const BitmapBuffer *source, const unsigned char *in, progress_callback *progress)
{
    return MovePixels(source, in, PixelWalk{0, static_cast<std::ptrdiff_t>(source->Width()) * 3, 3}, true, progress);
}

// Bands of PollRows rows below which one more thread costs more than it saves.
const std::size_t MinCopyBandsPerThread = 8;

// Gives: an exact copy of the source, or null.
BitmapBuffer *CopyBitmap(const BitmapBuffer *source, const unsigned char *in, progress_callback *progress)
{
    const std::size_t rowBytes = source->RowBytes();
    const int32_t height = source->Height();
    const std::size_t bands = static_cast<std::size_t>((height + PollRows - 1) / PollRows);
    const unsigned threads = ThreadsFor(bands, MinCopyBandsPerThread);
    BitmapBuffer *out = CreateUninitialisedBitmap(source->Width(), source->Height(), source->Resolution(), threads);
    if (out == nullptr) return nullptr;
    const bool done = RunUnits(bands, 1, progress, threads, [&](std::size_t band) {
        const std::size_t first = band * PollRows;
        const std::size_t rows = first + PollRows < static_cast<std::size_t>(height) ? PollRows : height - first;
        std::memcpy(out->Pixels() + first * rowBytes, in + first * rowBytes, rows * rowBytes);
    });
    if (!done) {
        BitmapBuffer::Destroy(out);
        return nullptr;
    }
    return out;
}

// The inverse of the turn: where in the source (pixel-index coordinates,
// pixel centres at whole numbers) an output position comes from.
struct SourceMap {
    double cosine, sine;
    double outCentreX, outCentreY;  // output canvas centre, in pixels
    double inCentreX, inCentreY;    // source centre minus half a pixel
};

int64_t ToFixed(double pixels)
{
    return static_cast<int64_t>(std::llround(pixels * FixedOne));
}

// Output rows of an angle turn in bands of PollRows, each band one unit,
// walked in tiles of AngleTileColumns columns where they are sampled down
// the source (near a quarter turn, without a transposed copy: the tile keeps
// what it reads in cache), of AlongTileColumns where they are sampled along
// source rows (the source's own or its transposed copy's): a tile's rows
// then read long stretches of the same source rows, which the processor
// fetches ahead as they stream (64 columns there cost twice the time: each
// tile read its own rows cold).
const std::size_t MinBandsPerThread = 4;
const int32_t AngleTileColumns = 64;
const int32_t AlongTileColumns = 1024;

// The canvas of a turn by degrees (not a multiple of 90) clockwise: just
// large enough for the whole turned page; and where its rows start and step
// in the source.
struct AngleCanvas {
    SourceMap map;
    int32_t outWidth = 0, outHeight = 0;
    int64_t du = 0, dv = 0;  // a step along an output row, in the source
    double dx = 0.0;         // the first column's centre from the canvas centre
};

AngleCanvas CanvasFor(int32_t width, int32_t height, double degrees)
{
    const double radians = degrees * (3.14159265358979323846 / 180.0);
    AngleCanvas canvas;
    SourceMap &map = canvas.map;
    map.cosine = std::cos(radians);
    map.sine = std::sin(radians);
    const double boxWidth = width * std::fabs(map.cosine) + height * std::fabs(map.sine);
    const double boxHeight = width * std::fabs(map.sine) + height * std::fabs(map.cosine);
    canvas.outWidth = static_cast<int32_t>(std::ceil(boxWidth - BoxSlack));
    canvas.outHeight = static_cast<int32_t>(std::ceil(boxHeight - BoxSlack));
    map.outCentreX = canvas.outWidth * 0.5;
    map.outCentreY = canvas.outHeight * 0.5;
    map.inCentreX = width * 0.5 - 0.5;
    map.inCentreY = height * 0.5 - 0.5;
    // Output (x, y) relative to the canvas centre turns back by the angle:
    // u = cos * dx + sin * dy, v = -sin * dx + cos * dy.
    canvas.du = ToFixed(map.cosine);
    canvas.dv = ToFixed(-map.sine);
    canvas.dx = 0.5 - map.outCentreX;
    return canvas;
}

// The bands of PollRows output rows an angle turn's walk shares out, and
// the threads it shares them among.
std::size_t AngleTurnBands(const AngleCanvas &canvas)
{
    return static_cast<std::size_t>((canvas.outHeight + PollRows - 1) / PollRows);
}

unsigned AngleTurnThreads(const AngleCanvas &canvas)
{
    return ThreadsFor(AngleTurnBands(canvas), MinBandsPerThread);
}

// Calls row(y, x0, columns, u, v) for every stretch of the canvas's rows:
// output rows in bands of PollRows, each band one unit (on threads threads,
// AngleTurnThreads), walked in tiles of AngleTileColumns columns when the
// rows are sampled down the source (downTheSource), else of
// AlongTileColumns; (u, v) is where pixel (x0, y) lies in the source. False
// when cancelled.
template <typename Row>
bool WalkAngleTurn(const AngleCanvas &canvas, bool downTheSource, unsigned threads, progress_callback *progress,
                   const Row &row)
{
    const SourceMap &map = canvas.map;
    const int32_t outWidth = canvas.outWidth, outHeight = canvas.outHeight;
    const int64_t du = canvas.du, dv = canvas.dv;
    return RunUnits(AngleTurnBands(canvas), 1, progress, threads, [&](std::size_t band) {
        const int32_t first = static_cast<int32_t>(band) * PollRows;
        const int32_t end = first + PollRows < outHeight ? first + PollRows : outHeight;
        int64_t rowU[PollRows], rowV[PollRows];  // each row's start, as the whole row would step from it
        for (int32_t y = first; y < end; ++y) {
            const double dy = (y + 0.5) - map.outCentreY;
            rowU[y - first] = ToFixed(map.cosine * canvas.dx + map.sine * dy + map.inCentreX);
            rowV[y - first] = ToFixed(-map.sine * canvas.dx + map.cosine * dy + map.inCentreY);
        }
        // The band in tiles (see AngleTileColumns). A tile's start is the row's
        // start plus whole steps, exactly the position a walk along the whole
        // row reaches.
        const int32_t tileColumns = downTheSource ? AngleTileColumns : AlongTileColumns;
        for (int32_t x0 = 0; x0 < outWidth; x0 += tileColumns) {
            const int32_t columns = outWidth - x0 < tileColumns ? outWidth - x0 : tileColumns;
            for (int32_t y = first; y < end; ++y)
                row(y, x0, columns, rowU[y - first] + int64_t(x0) * du, rowV[y - first] + int64_t(x0) * dv);
        }
    });
}

// The grey page transposed into out (height rows of width bytes become width
// rows of height): out(y, x) = in(x, y), in square blocks that stay in
// cache. False when cancelled.
const int32_t TransposeBlock = 64;

bool TransposeGrey(const unsigned char *in, int32_t width, int32_t height, unsigned char *out,
                   progress_callback *progress)
{
    const std::size_t bands = static_cast<std::size_t>((height + TransposeBlock - 1) / TransposeBlock);
    return RunUnits(bands, 1, progress, ThreadsFor(bands, MinBandsPerThread), [&](std::size_t band) {
        const int32_t top = static_cast<int32_t>(band) * TransposeBlock;
        const int32_t bottom = top + TransposeBlock < height ? top + TransposeBlock : height;
        for (int32_t left = 0; left < width; left += TransposeBlock) {
            const int32_t right = left + TransposeBlock < width ? left + TransposeBlock : width;
            for (int32_t x = left; x < right; ++x) {
                unsigned char *to = out + static_cast<std::size_t>(x) * static_cast<std::size_t>(height);
                const unsigned char *from = in + static_cast<std::size_t>(top) * static_cast<std::size_t>(width) + x;
                for (int32_t y = top; y < bottom; ++y, from += width) to[y] = *from;
            }
        }
    });
}

// Gives: the source turned by degrees (not a multiple of 90) clockwise on a
// canvas just large enough for the whole turned page, or null.
BitmapBuffer *TurnByAngle(const BitmapBuffer *source, const unsigned char *in, double degrees,
                          progress_callback *progress)
{
    const int32_t width = source->Width(), height = source->Height();
    const AngleCanvas canvas = CanvasFor(width, height, degrees);
    const unsigned threads = AngleTurnThreads(canvas);
    BitmapBuffer *out = CreateUninitialisedBitmap(canvas.outWidth, canvas.outHeight, source->Resolution());
    if (out == nullptr) return nullptr;
    unsigned char *pixels = out->Pixels();
    const std::size_t rowBytes = out->RowBytes();
    // Near a quarter turn the rows run down the source, a row of the source a
    // pixel: as for a grey page, the source transposed and sampled at (v, u)
    // with the steps swapped gives the same bytes from rows that run along
    // it. Without the memory for the copy the rows are sampled as they run.
    BitmapBuffer *across = RowsRunDownTheSource(canvas.du) ? Transposed(source, in, progress) : nullptr;
    if (across == nullptr && progress != nullptr && progress->proceed == 0) {
        BitmapBuffer::Destroy(out);
        return nullptr;
    }
    const unsigned char *t = across != nullptr ? across->Pixels() : nullptr;
    const bool downTheSource = RowsRunDownTheSource(canvas.du) && t == nullptr;
    const bool done = WalkAngleTurn(canvas, downTheSource, threads, progress, [&](int32_t y, int32_t x0, int32_t columns, int64_t u, int64_t v) {
        unsigned char *to = pixels + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x0) * 3;
        if (t != nullptr) ResampleRow(t, height, width, to, columns, v, u, canvas.dv, canvas.du);
        else ResampleRow(in, width, height, to, columns, u, v, canvas.du, canvas.dv);
    });
    BitmapBuffer::Destroy(across);
    if (!done) {
        BitmapBuffer::Destroy(out);
        return nullptr;
    }
    return out;
}

// Gives: a bitmap of the size the turn by degrees (reduced modulo 360) would
// have, its pixels not computed, or null (no memory, or cancelled).
BitmapBuffer *SizedLikeTurn(const BitmapBuffer *source, double reduced, bool quarter, progress_callback *progress)
{
    int32_t width = source->Width(), height = source->Height();
    if (quarter) {
        if ((static_cast<int>(reduced / 90.0) % 2) != 0) std::swap(width, height);
    } else {
        const AngleCanvas canvas = CanvasFor(width, height, reduced);
        width = canvas.outWidth;
        height = canvas.outHeight;
    }
    BitmapBuffer *out = CreateUninitialisedBitmap(width, height, source->Resolution());
    if (out == nullptr || !CancelSeen(progress)) return out;
    BitmapBuffer::Destroy(out);
    return nullptr;
}

bool IsUsableSource(const BitmapBuffer *source)
{
    return source != nullptr && source->Pixels() != nullptr && source->Format() == BitmapBuffer::FormatRGB &&
           source->Width() > 0 && source->Height() > 0 && source->Width() <= BitmapBuffer::MaxSide &&
           source->Height() <= BitmapBuffer::MaxSide;
}

}  // namespace

namespace bbTransformations {

void SetTurnedPixelsUnwanted(bool unwanted) { turnedPixelsUnwanted = unwanted; }
void SetCopiedPixelsUnwanted(bool unwanted) { copiedPixelsUnwanted = unwanted; }

bool CreateRotatedGrey(const unsigned char *grey, int32_t width, int32_t height, double angleDegrees,
                       progress_callback *progress, GreyTurn *out)
{
    *out = GreyTurn{};
    if (grey == nullptr || width <= 0 || height <= 0 || width > BitmapBuffer::MaxSide ||
        height > BitmapBuffer::MaxSide || !std::isfinite(angleDegrees))
        return false;
    const double reduced = std::fmod(angleDegrees, 360.0);
    if (reduced == std::trunc(reduced / 90.0) * 90.0) return false;  // quarter turns: CreateRotated's pixel moves
    const AngleCanvas canvas = CanvasFor(width, height, reduced);
    const std::size_t bytes = static_cast<std::size_t>(canvas.outWidth) * static_cast<std::size_t>(canvas.outHeight);
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
    if (!pixels) return false;
    unsigned char *to = pixels.get();
    const std::size_t outWidth = static_cast<std::size_t>(canvas.outWidth);
    bool done = false;
    if (!RowsRunDownTheSource(canvas.du)) {
        done = WalkAngleTurn(canvas, false, AngleTurnThreads(canvas), progress, [&](int32_t y, int32_t x0, int32_t columns, int64_t u, int64_t v) {
            ResampleGreyRow(grey, width, height, to + static_cast<std::size_t>(y) * outWidth + x0, columns, u, v,
                            canvas.du, canvas.dv);
        });
    } else {
        // Near a quarter turn the rows run down the source, a row of the
        // source a pixel. Sampling is symmetric in the two axes (the same
        // four neighbours, the same weights from the same fractions), so the
        // source transposed, sampled at (v, u) with the steps swapped, gives
        // the same bytes from rows that run along it.
        std::unique_ptr<unsigned char[]> across(new (std::nothrow) unsigned char[static_cast<std::size_t>(width) * height]);
        if (!across) return false;
        if (!TransposeGrey(grey, width, height, across.get(), progress)) return false;
        const unsigned char *t = across.get();
        done = WalkAngleTurn(canvas, false, AngleTurnThreads(canvas), progress, [&](int32_t y, int32_t x0, int32_t columns, int64_t u, int64_t v) {
            ResampleGreyRow(t, height, width, to + static_cast<std::size_t>(y) * outWidth + x0, columns, v, u,
                            canvas.dv, canvas.du);
        });
    }
    if (!done) return false;
    out->pixels = std::move(pixels);
    out->width = canvas.outWidth;
    out->height = canvas.outHeight;
    return true;
}

BitmapBuffer *CreateRotated(const BitmapBuffer *source, double angleDegrees, progress_callback *progress)
{
    if (!IsUsableSource(source) || !std::isfinite(angleDegrees)) return nullptr;
    const unsigned char *in = source->Lock(0, static_cast<unsigned>(source->Height()));
    if (in == nullptr) return nullptr;
    // fmod is exact, so 90, -270 and 450 all land on the same quarter turn.
    const double reduced = std::fmod(angleDegrees, 360.0);  // (-360, 360)
    const bool quarter = reduced == std::trunc(reduced / 90.0) * 90.0;
    const int quarterTurns = quarter ? (static_cast<int>(reduced / 90.0) % 4 + 4) % 4 : -1;
    BitmapBuffer *out = nullptr;
    if (turnedPixelsUnwanted || (copiedPixelsUnwanted && quarterTurns == 0)) {
        out = SizedLikeTurn(source, reduced, quarter, progress);
    } else if (quarter) {
        out = quarterTurns == 0 ? CopyBitmap(source, in, progress) : TurnByQuarters(source, in, quarterTurns, progress);
    } else {
        out = TurnByAngle(source, in, reduced, progress);
    }
    source->Unlock(in);
    return out;
}

}  // namespace bbTransformations
