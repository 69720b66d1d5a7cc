// JpegForm.cpp - the form of a JPEG file, and the quality its tables were made at.
//   bool pageform::ReadJpegHeader(bytes, count, tablesOnly, JpegHeader *header)
//   bool pageform::ReadJpegForm(const char *path, PageForm *form, std::string *error)
//   int EstimateJpegQuality(const uint16_t *luminanceTable)
// Method: libjpeg reads the markers up to the first scan, straight from the
//   file (no pixel is decoded); its quantisation tables are in natural order. The quality is
//   found the usual way: the standard luminance table scaled for each quality
//   1..100 (5000 / q per cent below 50, 200 - 2q per cent from 50, rounded,
//   clamped to 1..255) is compared with the file's table, and the quality of
//   the closest one is taken, unless even the closest one is far off.
// Invariants: libjpeg's errors jump back to the one frame that set them up,
//   which holds no C++ object; the decompressor is destroyed on every exit.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "host/images/FormReaders.h"

namespace {

// The standard luminance table (ITU T.81, K.1), natural order.
const uint16_t StandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// A table whose mean step is off by more than this fraction of the closest
// scaled standard table's is not one of them.
const double MaxMeanMismatch = 0.25;

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(info->err)->jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}

int SubsamplingOf(const jpeg_decompress_struct &info)
{
    if (info.num_components == 1) return TJSAMP_GRAY;
    if (info.num_components != 3) return -1;
    int h = info.comp_info[0].h_samp_factor, v = info.comp_info[0].v_samp_factor;
    for (int c = 1; c < 3; c++)
        if (info.comp_info[c].h_samp_factor != 1 || info.comp_info[c].v_samp_factor != 1) return -1;
    if (h == 1 && v == 1) return TJSAMP_444;
    if (h == 2 && v == 1) return TJSAMP_422;
    if (h == 2 && v == 2) return TJSAMP_420;
    if (h == 1 && v == 2) return TJSAMP_440;
    if (h == 4 && v == 1) return TJSAMP_411;
    return -1;
}

// The quality of the luminance table: table 0, or the table of component 0.
int QualityOf(const jpeg_decompress_struct &info, bool tablesOnly)
{
    int slot = tablesOnly || info.num_components < 1 ? 0 : info.comp_info[0].quant_tbl_no;
    if (slot < 0 || slot >= NUM_QUANT_TBLS || info.quant_tbl_ptrs[slot] == nullptr) return 0;
    uint16_t table[64];
    for (int i = 0; i < 64; i++) table[i] = info.quant_tbl_ptrs[slot]->quantval[i];
    return EstimateJpegQuality(table);
}

// No C++ object with a destructor lives in this frame (longjmp).
// Reads from file when it is not null, else from bytes.
bool ReadHeaderOnce(std::FILE *file, const unsigned char *bytes, std::size_t count, bool tablesOnly,
                    pageform::JpegHeader *header)
{
    jpeg_decompress_struct info;
    ErrorJump errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOnError;
    errors.manager.emit_message = IgnoreMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    if (file != nullptr) jpeg_stdio_src(&info, file);
    else jpeg_mem_src(&info, bytes, static_cast<unsigned long>(count));
    int result = jpeg_read_header(&info, tablesOnly ? FALSE : TRUE);
    if (result != JPEG_HEADER_OK && result != JPEG_HEADER_TABLES_ONLY) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    header->quality = QualityOf(info, tablesOnly);
    if (!tablesOnly) {
        header->width = static_cast<int>(info.image_width);
        header->height = static_cast<int>(info.image_height);
        header->components = info.num_components;
        header->subsampling = SubsamplingOf(info);
        header->progressive = jpeg_has_multiple_scans(&info) != 0;
        if (info.saw_JFIF_marker) {
            header->densityUnit = info.density_unit;
            header->xDensity = info.X_density;
        }
    }
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

int EstimateJpegQuality(const uint16_t *luminanceTable)
{
    int best = 0;
    double bestDistance = 0, bestMean = 0;
    for (int quality = 1; quality <= 100; quality++) {
        long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        double distance = 0, mean = 0;
        for (int i = 0; i < 64; i++) {
            long step = (StandardLuminance[i] * scale + 50) / 100;
            step = step < 1 ? 1 : (step > 255 ? 255 : step);
            distance += std::abs(static_cast<long>(luminanceTable[i]) - step);
            mean += static_cast<double>(step);
        }
        if (best == 0 || distance < bestDistance) {
            best = quality;
            bestDistance = distance;
            bestMean = mean;
        }
    }
    return bestDistance <= MaxMeanMismatch * bestMean ? best : 0;
}

namespace pageform {

bool ReadJpegHeader(const unsigned char *bytes, std::size_t count, bool tablesOnly, JpegHeader *header)
{
    *header = JpegHeader{};
    if (bytes == nullptr || count < 4) return false;
    return ReadHeaderOnce(nullptr, bytes, count, tablesOnly, header);
}

bool ReadJpegForm(const char *path, PageForm *form, std::string *error)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return Fail(error, path, "cannot open the file");
    JpegHeader header;
    bool read = ReadHeaderOnce(file, nullptr, 0, false, &header);
    std::fclose(file);
    if (!read)
        return Fail(error, path, "is not a JPEG file that can be read (damaged header)");
    form->width = header.width;
    form->height = header.height;
    form->bitsPerSample = 8;
    form->samplesPerPixel = header.components;
    form->kind = header.components == 1 ? PixelKind::Grey : PixelKind::Rgb;
    form->compression = PageCompression::Jpeg;
    form->jpegQuality = header.quality;
    form->jpegSubsampling = header.subsampling;
    form->progressive = header.progressive;
    if (header.densityUnit == 1) form->dpi = header.xDensity;
    else if (header.densityUnit == 2) form->dpi = static_cast<int>(header.xDensity * 2.54 + 0.5);
    return true;
}

}  // namespace pageform
