// PagePixelsTest.cpp - what a page's pixels hold (bilevel, grey or colour),
// on pages whose telling pixel sits at the end of a row, where the
// word-at-a-time tests hand over to their byte-at-a-time tails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/PagePixels.h"
#include "tests/images/ImagesTestSupport.h"

namespace {

using imagestest::Bitmap;

// A white page of width x 3 with one pixel at (x, y) set to rgb.
Bitmap PageWithOnePixel(int width, int x, int y, const unsigned char rgb[3])
{
    Bitmap page(BitmapBuffer::Create(width, 3, 300));
    std::memset(page->Pixels(), 255, page->RowBytes() * 3);
    std::memcpy(page->Pixels() + page->RowBytes() * y + 3 * x, rgb, 3);
    return page;
}

const char *Name(PixelContent content)
{
    return content == PixelContent::Bilevel ? "bilevel" : content == PixelContent::Grey ? "grey" : "colour";
}

TEST(PagePixels, ClassifiesByTheOddPixelWhereverItSits)
{
    const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, grey[3] = {128, 128, 128},
                        nearWhite[3] = {254, 254, 254}, blueish[3] = {200, 200, 201}, reddish[3] = {1, 0, 0};
    struct Case {
        const unsigned char *rgb;
        const char *want;
    };
    const Case cases[] = {{white, "bilevel"}, {black, "bilevel"}, {grey, "grey"},
                          {nearWhite, "grey"}, {blueish, "colour"}, {reddish, "colour"}};
    // widths on both sides of the 8-pixel blocks and 8-byte words
    for (int width : {1, 2, 3, 7, 8, 9, 16, 17, 30, 33}) {
        for (int x : {0, width / 2, width - 1}) {
            for (int y : {0, 2}) {
                for (const Case &c : cases) {
                    Bitmap page = PageWithOnePixel(width, x, y, c.rgb);
                    EXPECT_STREQ(c.want, Name(ClassifyPixels(page.get())))
                        << "width " << width << ", pixel (" << x << ", " << y << ") = " << int(c.rgb[0]) << ","
                        << int(c.rgb[1]) << "," << int(c.rgb[2]);
                }
            }
        }
    }
}

TEST(PagePixels, ColourAnywhereWinsOverGreyBeforeIt)
{
    Bitmap page(BitmapBuffer::Create(20, 4, 300));
    std::memset(page->Pixels(), 255, page->RowBytes() * 4);
    page->Pixels()[5 * 3] = page->Pixels()[5 * 3 + 1] = page->Pixels()[5 * 3 + 2] = 90;  // grey in row 0
    page->Pixels()[page->RowBytes() * 3 + 19 * 3 + 2] = 0;                               // colour at the end
    EXPECT_STREQ("colour", Name(ClassifyPixels(page.get())));
}

}  // namespace
