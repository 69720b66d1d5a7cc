// ImageFiles.cpp - image files to and from host bitmaps, through libvips.
//   bool StartImageLibrary(std::string *error)
//   bool ReadImageInfo(path, options, ImageInfo *info, std::string *error)
//   BitmapBuffer *LoadImageFile(path, options, ImageInfo *info, std::string *error)
//   bool SaveImageFile(const BitmapBuffer *bitmap, path, std::string *error)
// Method: the format is told from the file's first bytes (never from its
//   name), and the matching loader is run with the plain file name, so no
//   name is parsed for libvips options and no other loader (ImageMagick, SVG,
//   CSV ...) is ever asked to read user files. The header is read and checked
//   first: size limits apply before any pixel is decoded. Pixels then stream
//   through one conversion pipeline into the bitmap's rows; a truncated or
//   damaged file fails the whole load (fail_on "error").
// Invariants: every libvips object is owned by an ImageRef and released on
//   every exit; an error leaves nothing allocated and the error buffer of
//   libvips cleared. No Lua here, so C++ cleanup always runs.
// Units: libvips gives resolutions in pixels per millimetre; dpi = xres * 25.4.
#include "host/lua/ImageFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmodule.h>
#include <vips/vips.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/PngBytes.h"
#include "host/lua/PngReader.h"
#include "host/lua/PngWriter.h"

namespace {

const double MillimetresPerInch = 25.4;
const int ModestConcurrency = 2;  // worker threads; pages are small work for libvips
const int JpegQuality = 90;       // scanned text keeps its edges at this quality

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

std::string Quoted(const char *path) { return std::string("'") + path + "'"; }

// Takes the text out of libvips' error buffer (its lines joined) and clears it.
std::string TakeVipsError()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    for (char &c : text) {
        if (c == '\n') c = ';';
    }
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::string("unknown image library error") : text;
}

bool Fail(std::string *error, const char *path, const std::string &reason)
{
    *error = Quoted(path) + ": " + reason;
    return false;
}

bool FailVips(std::string *error, const char *path, const char *what)
{
    return Fail(error, path, std::string(what) + " (" + TakeVipsError() + ")");
}

// ---- telling the format ----------------------------------------------------

enum class FileFormat { Png, Jpeg, Tiff, Webp, Gif, Pdf };

struct FormatName {
    FileFormat format;
    const char *name;    // as reported to scripts
    const char *loader;  // libvips operation
};

const FormatName FormatNames[] = {
    {FileFormat::Png, "png", "pngload"},   {FileFormat::Jpeg, "jpeg", "jpegload"},
    {FileFormat::Tiff, "tiff", "tiffload"}, {FileFormat::Webp, "webp", "webpload"},
    {FileFormat::Gif, "gif", "gifload"},   {FileFormat::Pdf, "pdf", "pdfload"},
};

const FormatName &NameOf(FileFormat format)
{
    for (const FormatName &entry : FormatNames) {
        if (entry.format == format) return entry;
    }
    return FormatNames[0];
}

bool StartsWith(const unsigned char *bytes, std::size_t count, const char *magic, std::size_t length)
{
    return count >= length && std::memcmp(bytes, magic, length) == 0;
}

bool FormatFromMagic(const unsigned char *bytes, std::size_t count, FileFormat *format)
{
    if (StartsWith(bytes, count, "\x89PNG\r\n\x1a\n", 8)) *format = FileFormat::Png;
    else if (StartsWith(bytes, count, "\xff\xd8\xff", 3)) *format = FileFormat::Jpeg;
    else if (StartsWith(bytes, count, "II*\0", 4) || StartsWith(bytes, count, "MM\0*", 4) ||
             StartsWith(bytes, count, "II+\0", 4) || StartsWith(bytes, count, "MM\0+", 4))
        *format = FileFormat::Tiff;
    else if (StartsWith(bytes, count, "RIFF", 4) && count >= 12 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
        *format = FileFormat::Webp;
    else if (StartsWith(bytes, count, "GIF87a", 6) || StartsWith(bytes, count, "GIF89a", 6))
        *format = FileFormat::Gif;
    else if (StartsWith(bytes, count, "%PDF-", 5)) *format = FileFormat::Pdf;
    else return false;
    return true;
}

// Checks that path is a readable regular file and tells its format.
// A FIFO or device is refused before it is opened, so nothing can block.
bool SniffFormat(const char *path, FileFormat *format, std::string *error)
{
    struct stat status;
    if (stat(path, &status) != 0) return Fail(error, path, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return Fail(error, path, "is a directory, not an image file");
    if (!S_ISREG(status.st_mode)) return Fail(error, path, "is not a regular file");
    if (status.st_size == 0) return Fail(error, path, "is empty (0 bytes), not an image file");
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(error, path, std::strerror(errno));
    unsigned char bytes[16];
    ssize_t count = read(fd, bytes, sizeof bytes);
    int readErrno = errno;
    close(fd);
    if (count < 0) return Fail(error, path, std::strerror(readErrno));
    if (!FormatFromMagic(bytes, static_cast<std::size_t>(count), format))
        return Fail(error, path, "is not an image file of a known format (PNG, JPEG, TIFF, WebP, GIF or PDF)");
    return true;
}

// ---- resolution --------------------------------------------------------------

// True when the PNG carries a pHYs chunk in pixels per metre before its image
// data. libvips reads it but gives 72 dpi when it is missing, so only the
// chunk itself tells the two apart.
bool PngHasResolution(const char *path)
{
    const int MaxChunks = 4096;  // a header longer than this is not worth reading on
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool found = false;
    long offset = 8;
    for (int chunk = 0; chunk < MaxChunks && std::fseek(file, offset, SEEK_SET) == 0; chunk++) {
        unsigned char head[17];
        if (std::fread(head, 1, sizeof head, file) < 8) break;
        uint32_t length = BigEndian32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) break;
        if (std::memcmp(head + 4, "pHYs", 4) == 0) {
            found = length == 9 && head[16] == 1;  // unit 1 = metre; 0 = aspect ratio only
            break;
        }
        if (length > 0x7fffffffu || static_cast<long>(length) > LONG_MAX - 12 - offset) break;
        offset += 12 + static_cast<long>(length);
    }
    std::fclose(file);
    return found;
}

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

// A resolution outside 1..MaxResolution dpi is no resolution.
int RoundDotsPerInch(double dotsPerInch)
{
    if (!(dotsPerInch >= 0.5 && dotsPerInch < MaxResolution + 0.5)) return 0;
    return static_cast<int>(std::lround(dotsPerInch));
}

int FileDotsPerInch(const char *path, FileFormat format, VipsImage *image, int pdfDpi)
{
    double fromXres = vips_image_get_xres(image) * MillimetresPerInch;
    switch (format) {
    case FileFormat::Png:
        return PngHasResolution(path) ? RoundDotsPerInch(fromXres) : 0;
    case FileFormat::Jpeg:
    case FileFormat::Tiff:
        return vips_image_get_typeof(image, "resolution-unit") != 0 ? RoundDotsPerInch(fromXres) : 0;
    case FileFormat::Webp:
        return RoundDotsPerInch(WebpDotsPerInch(image));
    case FileFormat::Pdf:
        return pdfDpi;
    case FileFormat::Gif:
        return 0;
    }
    return 0;
}

// ---- opening a page ------------------------------------------------------------

bool HasPages(FileFormat format) { return format != FileFormat::Png && format != FileFormat::Jpeg; }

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
// (PDF: libvips starts without its modules, see StartImageLibrary). The
// module registers its readers when it is opened, and stays.
bool LoadReaderModule(FileFormat format)
{
    if (format != FileFormat::Pdf) return true;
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

// Runs the loader on the plain file name, reading the header only.
// pageIndex is 0-based.
bool OpenPage(const char *path, FileFormat format, int pageIndex, int pdfDpi, ImageRef *image,
              std::string *error)
{
    if (!LoadReaderModule(format)) return Fail(error, path, "cannot read PDF files here (libvips has no PDF reader)");
    VipsOperation *operation = vips_operation_new(NameOf(format).loader);
    if (operation == nullptr) return FailVips(error, path, "cannot start the image reader");
    int failed = vips_object_set(VIPS_OBJECT(operation), "filename", path, "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_ERROR, NULL);
    if (failed == 0 && HasPages(format))
        failed = vips_object_set(VIPS_OBJECT(operation), "page", pageIndex, NULL);
    if (failed == 0 && format == FileFormat::Pdf)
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

bool CheckSize(const char *path, int width, int height, std::string *error)
{
    bool fits = width > 0 && height > 0 && width <= MaxImageSide && height <= MaxImageSide &&
                std::size_t(width) * std::size_t(height) * 3 <= MaxImagePixelBytes;
    if (fits) return true;
    return Fail(error, path, "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is refused (at most " + std::to_string(MaxImageSide) +
                                 " pixels a side and 1 GiB of pixels)");
}

// Opens the page asked for, checks its size and fills *info from the header.
bool OpenCheckedPage(const char *path, const ImageLoadOptions &options, ImageRef *image, ImageInfo *info,
                     std::string *error)
{
    *info = ImageInfo{};
    FileFormat format = FileFormat::Png;
    if (!SniffFormat(path, &format, error)) return false;
    if (options.page < 1) return Fail(error, path, "page numbers start at 1");
    int pdfDpi = options.dpi > 0 ? options.dpi : DefaultPdfDpi;
    if (!OpenPage(path, format, 0, pdfDpi, image, error)) return false;
    int pages = vips_image_get_n_pages(image->get());
    if (options.page > pages) {
        image->Reset(nullptr);
        return Fail(error, path, "has no page " + std::to_string(options.page) + " (it has " +
                                     std::to_string(pages) + (pages == 1 ? " page)" : " pages)"));
    }
    if (options.page > 1 && !OpenPage(path, format, options.page - 1, pdfDpi, image, error)) return false;
    VipsImage *page = image->get();
    if (!CheckSize(path, vips_image_get_width(page), vips_image_get_height(page), error)) {
        image->Reset(nullptr);
        return false;
    }
    info->width = vips_image_get_width(page);
    info->height = vips_image_get_height(page);
    info->pages = pages;
    info->dpi = FileDotsPerInch(path, format, page, pdfDpi);
    info->format = NameOf(format).name;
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

// ---- saving ----------------------------------------------------------------------

enum class SaveFormat { Png, Jpeg, Tiff, Webp };

bool SaveFormatOf(const char *path, SaveFormat *format)
{
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(path, '.');
    if (dot == nullptr || (slash != nullptr && dot < slash) || dot[1] == '\0') return false;
    std::string extension;
    for (const char *c = dot + 1; *c != '\0'; c++) extension += char(std::tolower(static_cast<unsigned char>(*c)));
    if (extension == "png") *format = SaveFormat::Png;
    else if (extension == "jpg" || extension == "jpeg") *format = SaveFormat::Jpeg;
    else if (extension == "tif" || extension == "tiff") *format = SaveFormat::Tiff;
    else if (extension == "webp") *format = SaveFormat::Webp;
    else return false;
    return true;
}

// ".name.tmp-PID-N.ext" beside path: hidden, unique in this process, and with
// the extension of the target so every tool sees the same format.
std::string TemporaryName(const char *path)
{
    static std::mutex counterMutex;
    static unsigned counter = 0;
    unsigned serial;
    {
        std::lock_guard<std::mutex> guard(counterMutex);
        serial = ++counter;
    }
    std::string full = path;
    std::size_t slash = full.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    std::string extension = base.substr(dot);
    std::string stem = base.substr(0, std::min<std::size_t>(dot, 100));  // room under NAME_MAX
    return folder + "." + stem + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial) + extension;
}

// The formats libvips writes (PNG has its own writer).
int WriteFormat(VipsImage *image, const char *path, SaveFormat format)
{
    switch (format) {
    case SaveFormat::Png:
        return -1;
    case SaveFormat::Jpeg:
        return vips_jpegsave(image, path, "Q", JpegQuality, NULL);
    case SaveFormat::Tiff:
        return vips_tiffsave(image, path, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "resunit",
                             VIPS_FOREIGN_TIFF_RESUNIT_INCH, NULL);
    case SaveFormat::Webp:
        return vips_webpsave(image, path, "lossless", TRUE, NULL);
    }
    return -1;
}

// Makes the written bytes durable before the rename makes them visible.
// Best effort: some file systems cannot sync, and the rename is still atomic.
void SyncFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The bitmap's pixels as a libvips image with the bitmap's resolution; one
// grey band when the page has no colour (a third of the bytes to compress),
// else sRGB.
bool WrapBitmap(const BitmapBuffer *bitmap, ImageRef *image)
{
    std::size_t bytes = bitmap->RowBytes() * std::size_t(bitmap->Height());
    ImageRef raw;
    raw.Reset(vips_image_new_from_memory(bitmap->Pixels(), bytes, bitmap->Width(), bitmap->Height(), 3,
                                         VIPS_FORMAT_UCHAR));
    if (raw.get() == nullptr) return false;
    double pixelsPerMillimetre = bitmap->Resolution() > 0 ? bitmap->Resolution() / MillimetresPerInch : 0;
    if (IsAchromatic(bitmap)) {
        ImageRef grey;
        if (vips_extract_band(raw.get(), grey.out(), 0, NULL) != 0) return false;
        return vips_copy(grey.get(), image->out(), "interpretation", VIPS_INTERPRETATION_B_W, "xres",
                         pixelsPerMillimetre, "yres", pixelsPerMillimetre, NULL) == 0;
    }
    return vips_copy(raw.get(), image->out(), "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                     pixelsPerMillimetre, "yres", pixelsPerMillimetre, NULL) == 0;
}

void DropMessage(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

const char *const HomeVariable = "VIPSHOME";  // where libvips looks for its modules

}  // namespace

bool StartImageLibrary(std::string *error)
{
    static std::once_flag once;
    static bool started = false;
    static std::string startError;
    std::call_once(once, [] {
        // libvips opens every module of its module folder as it starts: the
        // readers of ImageMagick, HEIF, JPEG XL, OpenSlide and PDF with all
        // their libraries, which is a third of the start of a one-page run,
        // and readers this host never runs (it runs only the reader of the
        // format it told from the bytes). So libvips starts with its home
        // below /dev/null, where no folder can exist, and the PDF module is
        // opened from libvips' own folder when a PDF is first read. The
        // variable is changed only for the length of the start, once per
        // process; the command-line tool starts no further worker until its
        // first worker has read a file, so no other thread reads the
        // environment meanwhile.
        const char *home = std::getenv(HomeVariable);
        const std::string savedHome = home != nullptr ? home : "";
        setenv(HomeVariable, "/dev/null", 1);
        const int failed = VIPS_INIT("kelhost");
        if (home != nullptr) setenv(HomeVariable, savedHome.c_str(), 1);
        else unsetenv(HomeVariable);
        if (failed != 0) {
            startError = "cannot start libvips (" + TakeVipsError() + ")";
            return;
        }
        // Cached loads would hand back stale pixels of a file rewritten since,
        // and keep memory growing; every operation runs afresh.
        vips_cache_set_max(0);
        if (std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(ModestConcurrency);
        // A damaged file fails its load with libvips' messages in the error;
        // the same messages as warnings on stderr would only say it twice.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, DropMessage, nullptr);
        started = true;
    });
    if (!started) *error = startError;
    return started;
}

bool ReadImageInfo(const char *path, const ImageLoadOptions &options, ImageInfo *info, std::string *error)
{
    *info = ImageInfo{};
    if (!StartImageLibrary(error)) return false;
    vips_error_clear();  // what an earlier call left there (a warning of a load that worked)
    ImageRef image;
    return OpenCheckedPage(path, options, &image, info, error);
}

BitmapBuffer *LoadImageFile(const char *path, const ImageLoadOptions &options, ImageInfo *info,
                            std::string *error)
{
    *info = ImageInfo{};
    if (!StartImageLibrary(error)) return nullptr;
    vips_error_clear();  // what an earlier call left there (a warning of a load that worked)
    ImageRef image;
    if (!OpenCheckedPage(path, options, &image, info, error)) return nullptr;
    int dpi = options.dpi > 0 ? options.dpi : info->dpi;
    if (options.ownPngReader && std::strcmp(info->format, "png") == 0) {
        BitmapBuffer *bitmap = BitmapBuffer::Create(info->width, info->height, dpi);
        if (bitmap != nullptr && ReadPlainPng(path, bitmap)) return bitmap;
        BitmapBuffer::Destroy(bitmap);  // not one for our reader: libvips reads it
    }
    if (!ToRgb8(&image)) {
        FailVips(error, path, "cannot convert the image to RGB");
        return nullptr;
    }
    BitmapBuffer *bitmap = BitmapBuffer::Create(info->width, info->height, dpi);
    if (bitmap == nullptr) {
        Fail(error, path, "not enough memory for its pixels");
        return nullptr;
    }
    RowSink sink{bitmap};
    if (vips_sink_disc(image.get(), WriteRows, &sink) != 0) {
        BitmapBuffer::Destroy(bitmap);
        FailVips(error, path, "cannot decode the image");
        return nullptr;
    }
    return bitmap;
}

bool SaveImageFile(const BitmapBuffer *bitmap, const char *path, std::string *error)
{
    if (!StartImageLibrary(error)) return false;
    vips_error_clear();  // what an earlier call left there (a warning of a load that worked)
    SaveFormat format = SaveFormat::Png;
    if (!SaveFormatOf(path, &format))
        return Fail(error, path, "unknown image file extension (use .png, .jpg, .jpeg, .tif, .tiff or .webp)");
    if (bitmap == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB || bitmap->Pixels() == nullptr)
        return Fail(error, path, "the bitmap holds no RGB pixels to save");
    struct stat status;
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode))
        return Fail(error, path, "is a directory");
    std::string temporary = TemporaryName(path);
    if (format == SaveFormat::Png) {
        // Our own writer: it compresses on several threads, where libvips'
        // PNG writer takes a single one.
        std::string reason;
        if (!WritePngFile(bitmap, IsAchromatic(bitmap), temporary.c_str(), &reason))
            return Fail(error, path, reason);
    } else {
        ImageRef image;
        if (!WrapBitmap(bitmap, &image)) return FailVips(error, path, "cannot prepare the pixels");
        bool written = WriteFormat(image.get(), temporary.c_str(), format) == 0;
        image.Reset(nullptr);
        if (!written) {
            unlink(temporary.c_str());
            return FailVips(error, path, "cannot write the image");
        }
    }
    SyncFile(temporary.c_str());
    if (std::rename(temporary.c_str(), path) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        return Fail(error, path, std::string("cannot replace the file (") + std::strerror(saved) + ")");
    }
    return true;
}
