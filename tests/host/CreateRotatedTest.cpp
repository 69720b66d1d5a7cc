// CreateRotatedTest.cpp - turned copies: lossless quarter turns against
// hand-worked pixels, the sense of a positive angle, the canvas of a free
// turn, and cancellation through the process's real named event.
#include "host/bitmap/BitmapBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/platform/Platform.h"

namespace {

struct BitmapDeleter {
    void operator()(BitmapBuffer *bitmap) const { BitmapBuffer::Destroy(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

unsigned char *PixelAt(BitmapBuffer *bitmap, int x, int y)
{
    return bitmap->Pixels() + static_cast<std::size_t>(y) * bitmap->RowBytes() + static_cast<std::size_t>(x) * 3;
}

// A bitmap whose pixel (x, y) is the letter rows[y][x] in all three channels
// but blue, which holds 255 - letter: colour order must survive too.
Bitmap FromLetters(const std::vector<std::string> &rows)
{
    Bitmap bitmap(BitmapBuffer::Create(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), 240));
    for (int y = 0; y < bitmap->Height(); ++y) {
        for (int x = 0; x < bitmap->Width(); ++x) {
            unsigned char *pixel = PixelAt(bitmap.get(), x, y);
            pixel[0] = pixel[1] = static_cast<unsigned char>(rows[y][x]);
            pixel[2] = static_cast<unsigned char>(255 - rows[y][x]);
        }
    }
    return bitmap;
}

std::vector<std::string> ToLetters(BitmapBuffer *bitmap)
{
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap->Height(); ++y) {
        std::string row;
        for (int x = 0; x < bitmap->Width(); ++x) {
            const unsigned char *pixel = PixelAt(bitmap, x, y);
            bool consistent = pixel[0] == pixel[1] && pixel[2] == 255 - pixel[0];
            row += consistent ? static_cast<char>(pixel[0]) : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

bool SamePixels(BitmapBuffer *a, BitmapBuffer *b)
{
    return a->Width() == b->Width() && a->Height() == b->Height() &&
           std::memcmp(a->Pixels(), b->Pixels(), a->RowBytes() * a->Height()) == 0;
}

progress_callback FreshRecord()
{
    progress_callback record{};
    record.functionName = "Deskew";
    record.percentTo = 100;
    record.proceed = 1;
    return record;
}

TEST(CreateRotated, LosslessTurnsMovePixelsExactly)
{
    // Row 0 is "abc": turned clockwise it becomes the right-hand column.
    const std::vector<std::string> source = {"abc", "def"};
    const std::vector<std::string> clockwise = {"da", "eb", "fc"};
    const std::vector<std::string> half = {"fed", "cba"};
    const std::vector<std::string> anticlockwise = {"cf", "be", "ad"};
    struct TurnCase { double angle; const std::vector<std::string> *want; };
    const TurnCase cases[] = {
        {0, &source}, {360, &source}, {-720, &source}, {-0.0, &source},
        {90, &clockwise}, {-270, &clockwise}, {450, &clockwise},
        {180, &half}, {-180, &half}, {540, &half},
        {-90, &anticlockwise}, {270, &anticlockwise}, {-450, &anticlockwise},
    };
    Bitmap page = FromLetters(source);
    for (const TurnCase &c : cases) {
        Bitmap turned(bbTransformations::CreateRotated(page.get(), c.angle, nullptr));
        ASSERT_NE(nullptr, turned) << c.angle;
        EXPECT_EQ(*c.want, ToLetters(turned.get())) << c.angle;
        EXPECT_EQ(240, turned->Resolution()) << c.angle;
        EXPECT_EQ(0, page->LockCount()) << c.angle;
    }
}

TEST(CreateRotated, LinesRunningDownThePageComeBackUprightFromMinus90)
{
    // A page turned a quarter turn clockwise: its first line is the right-hand
    // column, read from top to bottom ("HI!" and then "ok.").
    Bitmap page = FromLetters({"oH", "kI", ".!"});
    Bitmap upright(bbTransformations::CreateRotated(page.get(), -90, nullptr));
    ASSERT_NE(nullptr, upright);
    EXPECT_EQ((std::vector<std::string>{"HI!", "ok."}), ToLetters(upright.get()));
}

// A page of several tiles in each direction, every pixel different.
Bitmap PatternPage(int width, int height)
{
    Bitmap page(BitmapBuffer::Create(width, height, 300));
    for (std::size_t i = 0; i < page->RowBytes() * height; ++i) page->Pixels()[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return page;
}

TEST(CreateRotated, FourQuarterTurnsGiveThePageBack)
{
    Bitmap page = PatternPage(150, 77);  // more than one tile, ragged edges
    for (double step : {90.0, -90.0}) {
        Bitmap turned(bbTransformations::CreateRotated(page.get(), step, nullptr));
        for (int i = 1; i < 4; ++i) turned.reset(bbTransformations::CreateRotated(turned.get(), step, nullptr));
        ASSERT_NE(nullptr, turned);
        EXPECT_TRUE(SamePixels(page.get(), turned.get())) << step;
    }
    Bitmap there(bbTransformations::CreateRotated(page.get(), 90, nullptr));
    Bitmap back(bbTransformations::CreateRotated(there.get(), -90, nullptr));
    EXPECT_TRUE(SamePixels(page.get(), back.get()));
}

TEST(CreateRotated, FreeTurnCanvasIsTheBoundingBox)
{
    struct BoxCase { int32_t width, height; double angle; int32_t wantWidth, wantHeight; };
    const BoxCase cases[] = {
        {200, 100, 30, 224, 187},     // 173.2 + 50, 100 + 86.6
        {200, 100, -30, 224, 187},
        {100, 100, 45, 142, 142},     // 141.42
        {200, 100, 120, 187, 224},
        {1000, 10, 0.5, 1001, 19},    // 999.96 + 0.087, 8.73 + 10.0
    };
    for (const BoxCase &c : cases) {
        Bitmap page(BitmapBuffer::Create(c.width, c.height, 300));
        Bitmap turned(bbTransformations::CreateRotated(page.get(), c.angle, nullptr));
        ASSERT_NE(nullptr, turned) << c.angle;
        EXPECT_EQ(c.wantWidth, turned->Width()) << c.angle;
        EXPECT_EQ(c.wantHeight, turned->Height()) << c.angle;
        EXPECT_EQ(300, turned->Resolution());
    }
}

TEST(CreateRotated, FreeTurnKeepsTheWholePageAndWhitensTheRest)
{
    Bitmap page(BitmapBuffer::Create(120, 80, 300));
    std::memset(page->Pixels(), 0, page->RowBytes() * 80);
    Bitmap turned(bbTransformations::CreateRotated(page.get(), 30, nullptr));
    ASSERT_NE(nullptr, turned);
    const int w = turned->Width(), h = turned->Height();
    for (auto corner : {std::make_pair(0, 0), std::make_pair(w - 1, 0), std::make_pair(0, h - 1), std::make_pair(w - 1, h - 1)})
        EXPECT_EQ(255, PixelAt(turned.get(), corner.first, corner.second)[0]) << corner.first << "," << corner.second;
    EXPECT_EQ(0, PixelAt(turned.get(), w / 2, h / 2)[1]);
    // Each turned corner of the page touches its edge of the canvas: nothing cut
    // off, nothing wasted.
    int darkest[4] = {255, 255, 255, 255};  // top row, bottom row, left column, right column
    for (int x = 0; x < w; ++x) {
        darkest[0] = std::min<int>(darkest[0], PixelAt(turned.get(), x, 0)[0]);
        darkest[1] = std::min<int>(darkest[1], PixelAt(turned.get(), x, h - 1)[0]);
    }
    for (int y = 0; y < h; ++y) {
        darkest[2] = std::min<int>(darkest[2], PixelAt(turned.get(), 0, y)[0]);
        darkest[3] = std::min<int>(darkest[3], PixelAt(turned.get(), w - 1, y)[0]);
    }
    for (int side = 0; side < 4; ++side) EXPECT_LT(darkest[side], 200) << "side " << side;
}

// Ink-weighted mean row of column x, or -1 when the column holds no ink.
double InkRow(BitmapBuffer *bitmap, int x)
{
    double weight = 0, sum = 0;
    for (int y = 0; y < bitmap->Height(); ++y) {
        double ink = 255 - PixelAt(bitmap, x, y)[0];
        weight += ink;
        sum += ink * y;
    }
    return weight > 0 ? sum / weight : -1;
}

// Angle (degrees, positive = climbing to the right) of the ink line in the
// bitmap: a least-squares fit of its ink rows over the middle three fifths.
double LineAngle(BitmapBuffer *bitmap)
{
    int first = -1, last = -1;
    for (int x = 0; x < bitmap->Width(); ++x) {
        if (InkRow(bitmap, x) < 0) continue;
        if (first < 0) first = x;
        last = x;
    }
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int x = first + (last - first) / 5; x < last - (last - first) / 5; ++x) {
        double y = InkRow(bitmap, x);
        n += 1, sx += x, sy += y, sxx += double(x) * x, sxy += x * y;
    }
    double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -std::atan(slope) * 180 / 3.14159265358979323846;
}

// A page with one dark line, about 5 pixels thick, climbing to the right by degrees.
Bitmap LinePage(double degrees)
{
    Bitmap page(BitmapBuffer::Create(800, 300, 300));
    const double slope = std::tan(degrees * 3.14159265358979323846 / 180);
    for (int x = 50; x < 750; ++x) {
        const double centre = 150 - (x - 400) * slope;
        for (int y = 0; y < 300; ++y) {
            // Soft edges, so the drawn line's own ink rows have no stair steps.
            const double paper = std::min(1.0, std::max(0.0, std::fabs(y - centre) - 2.0));
            std::memset(PixelAt(page.get(), x, y), static_cast<int>(std::lround(255 * paper)), 3);
        }
    }
    return page;
}

TEST(CreateRotated, LineClimbingByTheAngleComesBackLevel)
{
    for (double degrees : {5.0, -7.0, 0.7}) {
        Bitmap page = LinePage(degrees);
        ASSERT_NEAR(degrees, LineAngle(page.get()), 0.01);
        Bitmap level(bbTransformations::CreateRotated(page.get(), degrees, nullptr));
        ASSERT_NE(nullptr, level);
        EXPECT_NEAR(0, LineAngle(level.get()), 0.01) << degrees;
        // The other sense doubles the climb.
        Bitmap steeper(bbTransformations::CreateRotated(page.get(), -degrees, nullptr));
        EXPECT_NEAR(2 * degrees, LineAngle(steeper.get()), 0.01) << degrees;
    }
}

// 64-bit FNV-1a over the pixels: a fingerprint of the exact output.
uint64_t Fingerprint(BitmapBuffer *bitmap)
{
    uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < bitmap->RowBytes() * bitmap->Height(); ++i) {
        hash ^= bitmap->Pixels()[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

TEST(CreateRotated, FreeTurnIsTheSameOnEveryBuild)
{
    // Regenerate (only after a deliberate change of the resampling) by
    // printing Fingerprint(turned.get()) here.
    Bitmap page = PatternPage(97, 61);
    Bitmap turned(bbTransformations::CreateRotated(page.get(), 1.3, nullptr));
    ASSERT_NE(nullptr, turned);
    EXPECT_EQ(99, turned->Width());
    EXPECT_EQ(64, turned->Height());
    EXPECT_EQ(12417191989665184484ull, Fingerprint(turned.get()));
}

TEST(CreateRotated, SteepAndNearQuarterTurnsAreTheSameOnEveryBuild)
{
    // Near a quarter turn the page is sampled from a transposed copy, a steep
    // turn pixel by pixel: both give the bytes the pixel-by-pixel walk down
    // the source gave (fingerprints of that build).
    const struct { double angle; int32_t width, height; uint64_t fingerprint; } cases[] = {
        {91.3, 64, 99, 6772506052943639220ull},   {-88.7, 64, 99, 1407293937529622246ull},
        {268.9, 63, 99, 6872772886644652047ull},  {92.5, 66, 100, 13287042341863998405ull},
        {44.0, 113, 112, 2289709656392504258ull}, {-47.0, 111, 113, 10026419777778798087ull},
    };
    Bitmap page = PatternPage(97, 61);
    for (const auto &c : cases) {
        Bitmap turned(bbTransformations::CreateRotated(page.get(), c.angle, nullptr));
        ASSERT_NE(nullptr, turned) << c.angle;
        EXPECT_EQ(c.width, turned->Width()) << c.angle;
        EXPECT_EQ(c.height, turned->Height()) << c.angle;
        EXPECT_EQ(c.fingerprint, Fingerprint(turned.get())) << c.angle;
    }
}

TEST(CreateRotated, TinyPagesTurnAtEveryAngle)
{
    // Pages narrower than the 2 x 2 neighbourhood of a sample: every read
    // goes through the edge path (the sanitizer build checks the bounds).
    const int sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 2}};
    for (const auto &size : sizes) {
        Bitmap page(BitmapBuffer::Create(size[0], size[1], 300));
        std::memset(page->Pixels(), 0, page->RowBytes() * size[1]);
        for (double angle : {45.0, 1.3, -0.25, 90.0, 180.0, -90.0}) {
            Bitmap turned(bbTransformations::CreateRotated(page.get(), angle, nullptr));
            ASSERT_NE(nullptr, turned) << size[0] << "x" << size[1] << " by " << angle;
            EXPECT_LT(PixelAt(turned.get(), turned->Width() / 2, turned->Height() / 2)[0], 255);
        }
    }
}

TEST(CreateRotated, TheOutputDoesNotDependOnTheThreads)
{
    // 2000 x 1500 is cut into units for up to eight threads.
    Bitmap page = PatternPage(2000, 1500);
    for (double angle : {0.0, 90.0, 180.0, -90.0, 1.3, -7.5}) {
        setenv("KEL_THREADS", "1", 1);
        Bitmap alone(bbTransformations::CreateRotated(page.get(), angle, nullptr));
        setenv("KEL_THREADS", "8", 1);
        Bitmap shared(bbTransformations::CreateRotated(page.get(), angle, nullptr));
        unsetenv("KEL_THREADS");
        ASSERT_TRUE(alone != nullptr && shared != nullptr) << angle;
        ASSERT_EQ(alone->Width(), shared->Width()) << angle;
        ASSERT_EQ(alone->Height(), shared->Height()) << angle;
        EXPECT_EQ(Fingerprint(alone.get()), Fingerprint(shared.get())) << angle;
    }
}

TEST(CreateRotated, RefusesWhatItCannotTurn)
{
    Bitmap page(BitmapBuffer::Create(BitmapBuffer::MaxSide, 2, 300));
    progress_callback record = FreshRecord();
    // 45 degrees would need a canvas far above MaxSide: refused for memory,
    // so the record still says "go on".
    EXPECT_EQ(nullptr, bbTransformations::CreateRotated(page.get(), 45, &record));
    EXPECT_EQ(1, record.proceed);
    EXPECT_EQ(0, page->LockCount());
    EXPECT_EQ(nullptr, bbTransformations::CreateRotated(nullptr, 0, &record));
    EXPECT_EQ(nullptr, bbTransformations::CreateRotated(page.get(), std::nan(""), &record));
    EXPECT_EQ(nullptr, bbTransformations::CreateRotated(page.get(), INFINITY, &record));
    EXPECT_EQ(1, record.proceed);
}

// The process's cancellation event, as the host creates it.
struct CancelEvent {
    char name[64];
    HANDLE handle;
    CancelEvent() : handle(CreateEventA(nullptr, TRUE, FALSE, CancelEventName(name, sizeof name))) {}
    ~CancelEvent()
    {
        CloseHandle(handle);
        RemoveNamedEvent(name);
    }
    bool Signalled() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
};

TEST(CreateRotated, CancellationStopsTheTurn)
{
    CancelEvent cancel;
    ASSERT_NE(nullptr, cancel.handle);
    // The large page is shared among several threads, the small one is not.
    const int sizes[][2] = {{300, 200}, {2000, 1500}};
    for (const auto &size : sizes) {
        Bitmap page = PatternPage(size[0], size[1]);
        for (double angle : {0.0, 90.0, 180.0, -90.0, 1.3}) {
            ASSERT_TRUE(SetEvent(cancel.handle));
            progress_callback record = FreshRecord();
            EXPECT_EQ(nullptr, bbTransformations::CreateRotated(page.get(), angle, &record)) << angle;
            EXPECT_EQ(0, record.proceed) << angle;
            EXPECT_FALSE(cancel.Signalled()) << angle;  // seen once, then reset
            EXPECT_EQ(0, page->LockCount()) << angle;

            // Not signalled: the turn runs to its end.
            record = FreshRecord();
            Bitmap turned(bbTransformations::CreateRotated(page.get(), angle, &record));
            EXPECT_NE(nullptr, turned) << angle;
            EXPECT_EQ(1, record.proceed) << angle;
        }
    }
}

TEST(CreateRotated, NoEventOrNoRecordMeansNoCancellation)
{
    Bitmap page = PatternPage(100, 100);
    progress_callback record = FreshRecord();
    Bitmap withoutEvent(bbTransformations::CreateRotated(page.get(), 2.5, &record));
    EXPECT_NE(nullptr, withoutEvent);
    EXPECT_EQ(1, record.proceed);

    // Without a record nothing is polled: the signal stays for the plug-in.
    CancelEvent cancel;
    ASSERT_TRUE(SetEvent(cancel.handle));
    Bitmap withoutRecord(bbTransformations::CreateRotated(page.get(), 2.5, nullptr));
    EXPECT_NE(nullptr, withoutRecord);
    EXPECT_TRUE(cancel.Signalled());
}

// The same size, resolution and pixels.
bool SameBitmap(const BitmapBuffer *a, const BitmapBuffer *b)
{
    return a->Width() == b->Width() && a->Height() == b->Height() && a->Resolution() == b->Resolution() &&
           std::memcmp(a->Pixels(), b->Pixels(), a->RowBytes() * static_cast<std::size_t>(a->Height())) == 0;
}

}  // namespace

// A host program that wants only the plug-in's answer asks for no pixels of
// the turned copy: every kind of turn (an angle, quarter and half turns, a
// plain copy) has the size of the real one, and the setting belongs to the
// thread that made it.
TEST(CreateRotated, UnwantedTurnedPixelsKeepTheSizeOnTheThreadThatAsked)
{
    std::unique_ptr<BitmapBuffer, void (*)(BitmapBuffer *)> page(BitmapBuffer::Create(120, 80, 300),
                                                                  BitmapBuffer::Destroy);
    ASSERT_NE(page, nullptr);
    page->Pixels()[5 * page->RowBytes() + 7 * 3] = 0;
    for (double degrees : {1.3, -7.25, 90.0, -90.0, 180.0, 0.0, 360.0, 450.0}) {
        SCOPED_TRACE(degrees);
        BitmapBuffer *real = bbTransformations::CreateRotated(page.get(), degrees, nullptr);
        bbTransformations::SetTurnedPixelsUnwanted(true);
        BitmapBuffer *sized = bbTransformations::CreateRotated(page.get(), degrees, nullptr);
        BitmapBuffer *elsewhere = nullptr;
        std::thread other([&] { elsewhere = bbTransformations::CreateRotated(page.get(), degrees, nullptr); });
        other.join();
        bbTransformations::SetTurnedPixelsUnwanted(false);
        BitmapBuffer *again = bbTransformations::CreateRotated(page.get(), degrees, nullptr);
        ASSERT_TRUE(real && sized && elsewhere && again);
        EXPECT_EQ(sized->Width(), real->Width());
        EXPECT_EQ(sized->Height(), real->Height());
        EXPECT_EQ(sized->Resolution(), real->Resolution());
        EXPECT_TRUE(SameBitmap(elsewhere, real));
        EXPECT_TRUE(SameBitmap(again, real));
        for (BitmapBuffer *b : {real, sized, elsewhere, again}) BitmapBuffer::Destroy(b);
    }
}

// A host program that reads the source itself in place of a plain copy asks
// for no copied pixels: a turn by a multiple of 360 degrees has the copy's
// size, every other turn its real pixels, and the next call copies again.
TEST(CreateRotated, UnwantedCopiedPixelsLeaveEveryOtherTurnComputed)
{
    std::unique_ptr<BitmapBuffer, void (*)(BitmapBuffer *)> page(BitmapBuffer::Create(120, 80, 300),
                                                                  BitmapBuffer::Destroy);
    ASSERT_NE(page, nullptr);
    for (int k = 0; k < 120 * 80 * 3; k += 7) page->Pixels()[k] = static_cast<unsigned char>(k);
    const struct { double degrees; bool copy; } turns[] = {
        {0.0, true}, {360.0, true}, {-720.0, true}, {90.0, false}, {-90.0, false}, {180.0, false},
        {450.0, false}, {1.3, false}, {-359.5, false}};
    for (const auto &turn : turns) {
        SCOPED_TRACE(turn.degrees);
        BitmapBuffer *real = bbTransformations::CreateRotated(page.get(), turn.degrees, nullptr);
        bbTransformations::SetCopiedPixelsUnwanted(true);
        BitmapBuffer *asked = bbTransformations::CreateRotated(page.get(), turn.degrees, nullptr);
        bbTransformations::SetCopiedPixelsUnwanted(false);
        BitmapBuffer *again = bbTransformations::CreateRotated(page.get(), turn.degrees, nullptr);
        ASSERT_TRUE(real && asked && again);
        EXPECT_EQ(asked->Width(), real->Width());
        EXPECT_EQ(asked->Height(), real->Height());
        EXPECT_EQ(asked->Resolution(), real->Resolution());
        if (!turn.copy) {
            EXPECT_TRUE(SameBitmap(asked, real));
        }
        EXPECT_TRUE(SameBitmap(again, real));
        for (BitmapBuffer *b : {real, asked, again}) BitmapBuffer::Destroy(b);
    }
}
