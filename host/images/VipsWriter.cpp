// VipsWriter.cpp - a bitmap as a JPEG, TIFF or WebP file, written by libvips.
//   bool WriteVipsFile(const BitmapBuffer *bitmap, ImageFormat format, bool grey, int fd, std::string *reason)
// Method: the bitmap's pixels are wrapped as a libvips image without a copy
//   (one band extracted when the page has no colour: a third of the bytes to
//   compress) and handed to the format's saver, which writes to a libvips
//   target on the caller's descriptor, never to a name.
// Invariants: the wrapping images are released before returning, so the
//   bitmap is never referred to after the call.
// Units: the bitmap's resolution in dpi; libvips' in pixels per millimetre.
#include "host/images/VipsWriter.h"

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "host/images/VipsLibrary.h"

namespace {

const int JpegQuality = 90;  // scanned text keeps its edges at this quality

// The bitmap's pixels as a libvips image with the bitmap's resolution; one
// grey band when the page has no colour, else sRGB.
bool WrapBitmap(const BitmapBuffer *bitmap, bool grey, ImageRef *image)
{
    std::size_t bytes = bitmap->RowBytes() * std::size_t(bitmap->Height());
    ImageRef raw;
    raw.Reset(vips_image_new_from_memory(bitmap->Pixels(), bytes, bitmap->Width(), bitmap->Height(), 3,
                                         VIPS_FORMAT_UCHAR));
    if (raw.get() == nullptr) return false;
    // a resolution past MaxResolution is none (libvips would refuse it and keep its default)
    const int dpi = bitmap->Resolution();
    double pixelsPerMillimetre = dpi > 0 && dpi <= MaxResolution ? dpi / MillimetresPerInch : 0;
    if (grey) {
        ImageRef band;
        if (vips_extract_band(raw.get(), band.out(), 0, NULL) != 0) return false;
        return vips_copy(band.get(), image->out(), "interpretation", VIPS_INTERPRETATION_B_W, "xres",
                         pixelsPerMillimetre, "yres", pixelsPerMillimetre, NULL) == 0;
    }
    return vips_copy(raw.get(), image->out(), "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                     pixelsPerMillimetre, "yres", pixelsPerMillimetre, NULL) == 0;
}

int SaveAs(VipsImage *image, VipsTarget *target, ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg:
        return vips_jpegsave_target(image, target, "Q", JpegQuality, NULL);
    case ImageFormat::Tiff:
        return vips_tiffsave_target(image, target, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE,
                                    "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH, NULL);
    case ImageFormat::Webp:
        return vips_webpsave_target(image, target, "lossless", TRUE, NULL);
    default:
        return -1;
    }
}

}  // namespace

bool WriteVipsFile(const BitmapBuffer *bitmap, ImageFormat format, bool grey, int fd, std::string *reason)
{
    vips_error_clear();  // what an earlier call left there (a warning of a load that worked)
    ImageRef image;
    if (!WrapBitmap(bitmap, grey, &image)) {
        *reason = "cannot prepare the pixels (" + TakeVipsError() + ")";
        return false;
    }
    // The target writes through its own duplicate of fd, closed when it goes.
    VipsTarget *target = vips_target_new_to_descriptor(fd);
    if (target == nullptr) {
        *reason = "cannot write the image (" + TakeVipsError() + ")";
        return false;
    }
    bool written = SaveAs(image.get(), target, format) == 0;
    g_object_unref(target);
    if (!written) {
        *reason = "cannot write the image (" + TakeVipsError() + ")";
        return false;
    }
    return true;
}
