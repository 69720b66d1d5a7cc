// VipsLibrary.h - what the libvips reader and writer share: starting the
// library once, owning its images, and taking its error text.
//   bool StartVipsLibrary(std::string *error)
//   class ImageRef, std::string TakeVipsError()
// Only the files that talk to libvips include this header.
#pragma once

#include <string>

#include <vips/vips.h>

// libvips gives resolutions in pixels per millimetre.
constexpr double MillimetresPerInch = 25.4;

// Starts libvips once per process (later calls only report the first answer).
bool StartVipsLibrary(std::string *error);

// Owns one reference to a VipsImage.
class ImageRef {
public:
    ImageRef() = default;
    ~ImageRef() { Reset(nullptr); }
    ImageRef(const ImageRef &) = delete;
    ImageRef &operator=(const ImageRef &) = delete;

    VipsImage *get() const { return image_; }
    VipsImage **out() { Reset(nullptr); return &image_; }
    VipsImage *Release()
    {
        VipsImage *image = image_;
        image_ = nullptr;
        return image;
    }
    void Reset(VipsImage *image)
    {
        if (image_ != nullptr) g_object_unref(image_);
        image_ = image;
    }

private:
    VipsImage *image_ = nullptr;
};

// Takes the text out of libvips' error buffer (its lines joined by ';') and
// clears it; "unknown image library error" when it was empty.
std::string TakeVipsError();
