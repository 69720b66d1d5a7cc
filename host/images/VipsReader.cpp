// VipsReader.cpp - pages of every format read through libvips.
//   bool ReadVipsInfo(path, format, options, ImageInfo *info, std::string *error)
//   BitmapBuffer *LoadVipsPage(path, format, options, ImageInfo *info, std::string *error)
// Method: the loader of the format told from the bytes is run with the plain
//   file name, so no name is parsed for libvips options and no other loader
//   (ImageMagick, SVG, CSV ...) is ever asked to read user files. The header
//   is read and checked first: size limits apply before any pixel is
//   decoded. Pixels then stream through one conversion pipeline into the
//   bitmap's rows; a truncated or damaged file fails the whole load
//   (fail_on "error").
// Invariants: every libvips object is owned by an ImageRef and released on
//   every exit; an error leaves nothing allocated and the error buffer of
//   libvips cleared.
// Units: libvips gives resolutions in pixels per millimetre; dpi = xres * 25.4.
#include "host/images/VipsReader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <gmodule.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageErrors.h"
#include "host/images/PdfCheck.h"
#include "host/images/TiffPages.h"
#include "host/images/VipsLibrary.h"
#include "host/images/VipsTiffSource.h"

namespace {

bool FailVips(std::string *error, const char *path, const char *what)
{
    return FailFile(error, path, std::string(what) + " (" + TakeVipsError() + ")");
}

// The libvips operation that reads a format.
const char *LoaderOf(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png: return "pngload";
    case ImageFormat::Jpeg: return "jpegload";
    case ImageFormat::Tiff: return "tiffload";
    case ImageFormat::Webp: return "webpload";
    case ImageFormat::Gif: return "gifload";
    case ImageFormat::Pdf: return "pdfload";
    }
    return "pngload";
}

// ---- resolution --------------------------------------------------------------

// Reads an EXIF rational that libvips keeps as text, "N/D (...)".
bool ParseExifRational(VipsImage *image, const char *field, double *value)
{
    const char *text = nullptr;
    if (vips_image_get_typeof(image, field) == 0 || vips_image_get_string(image, field, &text) != 0) {
        vips_error_clear();
        return false;
    }
    char *end = nullptr;
    double numerator = std::strtod(text, &end);
    if (end == text || *end != '/') return false;
    const char *denominatorText = end + 1;
    double denominator = std::strtod(denominatorText, &end);
    if (end == denominatorText || !(denominator > 0)) return false;
    *value = numerator / denominator;
    return true;
}

// WebP keeps its resolution only in EXIF, which libvips does not turn into
// xres when reading the header: read the fields themselves.
double WebpDotsPerInch(VipsImage *image)
{
    const char *unit = nullptr;
    double resolution = 0;
    if (!ParseExifRational(image, "exif-ifd0-XResolution", &resolution)) return 0;
    if (vips_image_get_typeof(image, "exif-ifd0-ResolutionUnit") == 0 ||
        vips_image_get_string(image, "exif-ifd0-ResolutionUnit", &unit) != 0) {
        vips_error_clear();
        return 0;
    }
    if (unit[0] == '2') return resolution;         // per inch
    if (unit[0] == '3') return resolution * 2.54;  // per centimetre
    return 0;
}

int FileDotsPerInch(const char *path, ImageFormat format, VipsImage *image, int pdfDpi)
{
    double fromXres = vips_image_get_xres(image) * MillimetresPerInch;
    switch (format) {
    case ImageFormat::Png:
        return PngHasResolution(path) ? RoundDotsPerInch(fromXres) : 0;
    case ImageFormat::Jpeg:
    case ImageFormat::Tiff:
        return vips_image_get_typeof(image, "resolution-unit") != 0 ? RoundDotsPerInch(fromXres) : 0;
    case ImageFormat::Webp:
        return RoundDotsPerInch(WebpDotsPerInch(image));
    case ImageFormat::Pdf:
        return pdfDpi;
    case ImageFormat::Gif:
        return 0;
    }
    return 0;
}

// ---- opening a page ------------------------------------------------------------

// libvips' folder of loadable modules: beside the library itself.
std::string ModuleFolder()
{
    Dl_info library;
    if (dladdr(reinterpret_cast<void *>(&vips_init), &library) == 0 || library.dli_fname == nullptr) return "";
    std::string path = library.dli_fname;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash) + "/vips-modules-" + std::to_string(vips_version(0)) + "." +
           std::to_string(vips_version(1));
}

// Makes the reader of a format that libvips keeps in a module available
// (PDF: libvips starts without its modules, see StartVipsLibrary). The
// module registers its readers when it is opened, and stays.
bool LoadReaderModule(ImageFormat format)
{
    if (format != ImageFormat::Pdf) return true;
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_type_find("VipsOperation", "pdfload") != 0) return;  // built in
        std::string folder = ModuleFolder();
        if (folder.empty()) return;
        GModule *module = g_module_open((folder + "/vips-poppler.so").c_str(), G_MODULE_BIND_LOCAL);
        if (module != nullptr) g_module_make_resident(module);
    });
    return vips_type_find("VipsOperation", "pdfload") != 0;
}

// Runs the loader, reading the header only: on the plain file name, or on
// source when one is given (a TIFF page, see VipsTiffSource.h). pageIndex is
// 0-based.
bool OpenPage(const char *path, ImageFormat format, int pageIndex, int pdfDpi, ImageRef *image,
              std::string *error, VipsSource *source = nullptr)
{
    if (!LoadReaderModule(format))
        return FailFile(error, path, "cannot read PDF files here (libvips has no PDF reader)");
    VipsOperation *operation =
        vips_operation_new(source != nullptr ? (std::string(LoaderOf(format)) + "_source").c_str() : LoaderOf(format));
    if (operation == nullptr) return FailVips(error, path, "cannot start the image reader");
    int failed = source != nullptr ? vips_object_set(VIPS_OBJECT(operation), "source", source, NULL)
                                   : vips_object_set(VIPS_OBJECT(operation), "filename", path, NULL);
    if (failed == 0)
        failed = vips_object_set(VIPS_OBJECT(operation), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                 VIPS_FAIL_ON_ERROR, NULL);
    if (failed == 0 && HasPages(format))
        failed = vips_object_set(VIPS_OBJECT(operation), "page", pageIndex, NULL);
    if (failed == 0 && format == ImageFormat::Pdf)
        failed = vips_object_set(VIPS_OBJECT(operation), "dpi", static_cast<double>(pdfDpi), NULL);
    if (failed == 0) failed = vips_cache_operation_buildp(&operation);
    if (failed == 0) g_object_get(operation, "out", image->out(), NULL);
    vips_object_unref_outputs(VIPS_OBJECT(operation));
    g_object_unref(operation);
    if (failed != 0 || image->get() == nullptr) {
        image->Reset(nullptr);
        return FailVips(error, path, "cannot read the image");
    }
    return true;
}

// The pages the loader counted. Not vips_image_get_n_pages, which answers
// 1 for a count of 10,000 or more.
int CountedPages(VipsImage *image)
{
    int pages = 1;
    if (vips_image_get_typeof(image, VIPS_META_N_PAGES) == 0 ||
        vips_image_get_int(image, VIPS_META_N_PAGES, &pages) != 0 || pages < 1) {
        vips_error_clear();
        return 1;
    }
    return pages;
}

bool NoSuchPage(const char *path, int page, int pages, std::string *error)
{
    return FailFile(error, path, "has no page " + std::to_string(page) + " (it has " + std::to_string(pages) +
                                     (pages == 1 ? " page)" : " pages)"));
}

// A source a loader reads; it keeps what it reads alive while it needs it.
class SourceRef {
public:
    SourceRef() = default;
    SourceRef(const SourceRef &) = delete;
    SourceRef &operator=(const SourceRef &) = delete;
    ~SourceRef()
    {
        if (source_ != nullptr) g_object_unref(source_);
    }
    VipsSource *get() const { return source_; }
    void Reset(VipsSource *source)
    {
        if (source_ != nullptr) g_object_unref(source_);
        source_ = source;
    }

private:
    VipsSource *source_ = nullptr;
};

// A TIFF page through a source that shows it as the file's only page, found
// from the directories kept for the file: the same cost for every page.
bool OpenTiffPage(const char *path, int page, ImageRef *image, int *pages, std::string *error)
{
    TiffPage tiff;
    if (!FindTiffPage(path, page - 1, &tiff, error)) return false;
    *pages = tiff.pages;
    if (page > tiff.pages) return NoSuchPage(path, page, tiff.pages, error);
    SourceRef source;  // the loader keeps its own reference while it needs one
    source.Reset(OpenTiffPageSource(path, tiff, error));
    if (source.get() == nullptr) return false;
    return OpenPage(path, ImageFormat::Tiff, 0, 0, image, error, source.get());
}

int FreeBytes(void *bytes, void *)
{
    g_free(bytes);
    return 0;
}

// The last PDF checked, so that its other pages (each read on its own) do
// not pay for the check, or for the repair, again: the file as stat shows
// it, and qpdf's copy when it had to repair it (null for a sound file).
struct CheckedPdf {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
    VipsBlob *mended = nullptr;
};
std::mutex checkedMutex;
CheckedPdf checked;

bool SameFile(const CheckedPdf &known, const struct stat &info)
{
    return known.known && known.device == info.st_dev && known.inode == info.st_ino && known.size == info.st_size &&
           known.modified.tv_sec == info.st_mtim.tv_sec && known.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// A PDF goes to libvips' reader only once qpdf has read its structure: a
// sound file as it is, a damaged one as qpdf wrote it again (*mended: a
// source on that copy in memory, which stays while the file's pages are
// read), and one qpdf cannot read not at all.
bool CheckPdf(const char *path, SourceRef *mended, std::string *error)
{
    struct stat info;
    bool identified = stat(path, &info) == 0;
    std::lock_guard<std::mutex> lock(checkedMutex);
    if (!identified || !SameFile(checked, info)) {
        std::string copy, problem;
        if (!CheckPdfStructure(path, &copy, &problem))
            return FailFile(error, path, "cannot be read as a PDF (" + problem + ")");
        if (checked.mended != nullptr) vips_area_unref(VIPS_AREA(checked.mended));
        checked = CheckedPdf{};
        if (!copy.empty()) checked.mended = vips_blob_new(FreeBytes, g_memdup2(copy.data(), copy.size()), copy.size());
        if (identified) {
            checked.known = true;
            checked.device = info.st_dev;
            checked.inode = info.st_ino;
            checked.size = info.st_size;
            checked.modified = info.st_mtim;
        }
    }
    if (checked.mended == nullptr) return true;
    mended->Reset(vips_source_new_from_blob(checked.mended));
    if (mended->get() == nullptr) return FailVips(error, path, "cannot read the repaired PDF");
    return true;
}

// Opens the page asked for, checks its size and fills *info from the header.
bool OpenCheckedPage(const char *path, ImageFormat format, const ImageLoadOptions &options, ImageRef *image,
                     ImageInfo *info, std::string *error)
{
    *info = ImageInfo{};
    if (options.page < 1) return FailFile(error, path, "page numbers start at 1");
    int pdfDpi = options.dpi > 0 ? options.dpi : DefaultPdfDpi;
    int pages = 1;
    if (format == ImageFormat::Tiff) {
        if (!OpenTiffPage(path, options.page, image, &pages, error)) return false;
    } else {
        SourceRef mended;
        if (format == ImageFormat::Pdf && !CheckPdf(path, &mended, error)) return false;
        if (!OpenPage(path, format, 0, pdfDpi, image, error, mended.get())) return false;
        pages = CountedPages(image->get());
        if (options.page > pages) {
            image->Reset(nullptr);
            return NoSuchPage(path, options.page, pages, error);
        }
        if (options.page > 1 && !OpenPage(path, format, options.page - 1, pdfDpi, image, error, mended.get()))
            return false;
    }
    VipsImage *page = image->get();
    if (!CheckImageSize(path, vips_image_get_width(page), vips_image_get_height(page), error)) {
        image->Reset(nullptr);
        return false;
    }
    info->width = vips_image_get_width(page);
    info->height = vips_image_get_height(page);
    info->pages = pages;
    info->dpi = FileDotsPerInch(path, format, page, pdfDpi);
    info->format = FormatName(format);
    return true;
}

// ---- conversion to 8-bit sRGB ---------------------------------------------------

// Largest alpha value, which is also white, for the image's sample format.
double WhiteOf(VipsImage *image)
{
    VipsBandFormat format = vips_image_get_format(image);
    if (format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT) return 65535;
    bool real = format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE;
    if (real && vips_image_get_interpretation(image) == VIPS_INTERPRETATION_scRGB) return 1;
    return 255;
}

bool FlattenOntoWhite(ImageRef *image)
{
    double white = WhiteOf(image->get());
    VipsArrayDouble *background = vips_array_double_new(&white, 1);
    ImageRef flat;
    int failed = vips_flatten(image->get(), flat.out(), "background", background, "max_alpha", white, NULL);
    vips_area_unref(VIPS_AREA(background));
    if (failed != 0) return false;
    image->Reset(flat.Release());
    return true;
}

// Gives the image an interpretation that libvips can convert, when the file
// left it with none (MULTIBAND, for instance).
bool LabelByBands(ImageRef *image)
{
    VipsImage *in = image->get();
    bool sixteen = vips_image_get_format(in) == VIPS_FORMAT_USHORT;
    VipsInterpretation guess = vips_image_get_bands(in) < 3
                                   ? (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                   : (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    ImageRef labelled;
    if (vips_copy(in, labelled.out(), "interpretation", guess, NULL) != 0) return false;
    image->Reset(labelled.Release());
    return true;
}

bool Replace(ImageRef *image, int failed, ImageRef *next)
{
    if (failed != 0) return false;
    image->Reset(next->Release());
    return true;
}

bool ToRgb8(ImageRef *image)
{
    ImageRef next;
    if (vips_image_get_interpretation(image->get()) == VIPS_INTERPRETATION_CMYK &&
        vips_image_get_bands(image->get()) >= 4) {
        // before flattening: white is no ink in CMYK, not the largest value
        if (!Replace(image, vips_colourspace(image->get(), next.out(), VIPS_INTERPRETATION_sRGB, NULL), &next))
            return false;
    }
    if (vips_image_hasalpha(image->get()) && !FlattenOntoWhite(image)) return false;
    if (!vips_colourspace_issupported(image->get()) && !LabelByBands(image)) return false;
    if (!Replace(image, vips_colourspace(image->get(), next.out(), VIPS_INTERPRETATION_sRGB, NULL), &next))
        return false;
    if (vips_image_get_format(image->get()) != VIPS_FORMAT_UCHAR &&
        !Replace(image, vips_cast(image->get(), next.out(), VIPS_FORMAT_UCHAR, NULL), &next))
        return false;
    int bands = vips_image_get_bands(image->get());
    if (bands > 3 && !Replace(image, vips_extract_band(image->get(), next.out(), 0, "n", 3, NULL), &next))
        return false;
    if (bands < 3) {
        VipsImage *in = image->get();
        VipsImage *copies[3] = {in, in, in};
        if (!Replace(image, vips_bandjoin(copies, next.out(), 3, NULL), &next)) return false;
    }
    return vips_image_get_bands(image->get()) == 3;
}

// ---- pixels into the bitmap ----------------------------------------------------

struct RowSink {
    BitmapBuffer *bitmap;
};

int WriteRows(VipsRegion *region, VipsRect *area, void *data)
{
    BitmapBuffer *bitmap = static_cast<RowSink *>(data)->bitmap;
    std::size_t rowBytes = bitmap->RowBytes();
    if (area->left != 0 || area->width != bitmap->Width() || area->top < 0 ||
        area->top + area->height > bitmap->Height())
        return -1;
    for (int y = area->top; y < area->top + area->height; y++) {
        const void *source = VIPS_REGION_ADDR(region, 0, y);
        std::memcpy(bitmap->Pixels() + rowBytes * std::size_t(y), source, rowBytes);
    }
    return 0;
}

}  // namespace

bool ReadVipsInfo(const char *path, ImageFormat format, const ImageLoadOptions &options, ImageInfo *info,
                  std::string *error)
{
    vips_error_clear();  // what an earlier call left there (a warning of a load that worked)
    ImageRef image;
    return OpenCheckedPage(path, format, options, &image, info, error);
}

BitmapBuffer *LoadVipsPage(const char *path, ImageFormat format, const ImageLoadOptions &options,
                           ImageInfo *info, std::string *error)
{
    vips_error_clear();  // what an earlier call left there (a warning of a load that worked)
    ImageRef image;
    if (!OpenCheckedPage(path, format, options, &image, info, error)) return nullptr;
    int dpi = options.dpi > 0 ? options.dpi : info->dpi;
    if (!ToRgb8(&image)) {
        FailVips(error, path, "cannot convert the image to RGB");
        return nullptr;
    }
    BitmapBuffer *bitmap = BitmapBuffer::Create(info->width, info->height, dpi);
    if (bitmap == nullptr) {
        FailFile(error, path, "not enough memory for its pixels");
        return nullptr;
    }
    RowSink sink{bitmap};
    // A damaged file can fail a tile on one of libvips' threads and still
    // let the sink report success (seen on a PNG cut short, loaded a second
    // time in one process): an error recorded during the sink fails the load.
    vips_error_clear();
    if (vips_sink_disc(image.get(), WriteRows, &sink) != 0 || vips_error_buffer()[0] != '\0') {
        BitmapBuffer::Destroy(bitmap);
        FailVips(error, path, "cannot decode the image");
        return nullptr;
    }
    return bitmap;
}
