#include "widgets/PictureLoader.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
}

namespace vornak::widgets {

namespace {

PictureLoad failure(std::string reason) {
    return PictureLoad{QImage(), std::move(reason)};
}

// A declared picture size that the limits allow, or the reason it is refused.
std::string checkSize(std::int64_t width, std::int64_t height, const PictureLimits& limits) {
    if (width <= 0 || height <= 0) return "Picture has no size";
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
        return "Picture too large: " + std::to_string(width) + " x " + std::to_string(height);
    return {};
}

bool isJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool isGif(std::string_view bytes) {
    return bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a";
}

// ---------------------------------------------------------------------------------------------
// JPEG
//
// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to
// the decode function with longjmp. Everything with a destructor therefore lives in JpegJob,
// which belongs to the caller's frame, so the jump skips no destructor.

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char reason[JMSG_LENGTH_MAX];
    bool truncated;
    int maxScans;
};

struct JpegJob {
    QImage image;
    std::vector<JSAMPLE> row; // one CMYK row; the other spaces decode straight into image
    std::string error;
};

[[noreturn]] void jpegFail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (errors->reason[0] == '\0') (*cinfo->err->format_message)(cinfo, errors->reason);
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt data that libjpeg can step over) are quiet, except the end of the data
// arriving before the picture did: a truncated file shows grey where its rest should be.
void jpegMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

// Called while libjpeg reads the coefficients of a progressive picture: each scan rereads the
// whole picture, so a file of thousands of tiny scans costs minutes for a few kilobytes.
void jpegProgress(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > errors->maxScans) {
        std::snprintf(errors->reason, sizeof errors->reason, "Too many JPEG scans");
        std::longjmp(errors->jump, 1);
    }
}

// Adobe's CMYK JPEGs store the inks inverted; that is what every other viewer assumes too.
void cmykRowToRgbx(const JSAMPLE* cmyk, uchar* out, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4, out += 4) {
        const int k = cmyk[3];
        out[0] = static_cast<uchar>(cmyk[0] * k / 255);
        out[1] = static_cast<uchar>(cmyk[1] * k / 255);
        out[2] = static_cast<uchar>(cmyk[2] * k / 255);
        out[3] = 255;
    }
}

// The decode proper; returns with job.image set or job.error filled.
void decodeJpegInto(JpegJob& job, std::string_view bytes, const PictureLimits& limits) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrors errors;
    std::memset(&errors, 0, sizeof errors);
    errors.maxScans = limits.maxJpegScans;
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    progress.progress_monitor = jpegProgress;

    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegFail;
    errors.pub.emit_message = jpegMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        job.image = QImage();
        job.error = errors.reason;
        return;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = static_cast<long>(limits.maxDecoderBytes);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);

    // No object with a destructor may live in this frame (see above): the reason goes into job.
    job.error = checkSize(cinfo.image_width, cinfo.image_height, limits);
    // A progressive picture keeps all its coefficients (two bytes per sample) while it is read.
    const std::int64_t coefficientBytes =
        std::int64_t(cinfo.image_width) * cinfo.image_height * cinfo.num_components * 2;
    if (job.error.empty() && cinfo.progressive_mode && coefficientBytes > limits.maxDecoderBytes)
        job.error = "Picture too large to decode";
    if (!job.error.empty()) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    jpeg_start_decompress(&cinfo);
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    job.image = QImage(width, height, QImage::Format_RGBX8888);
    if (job.image.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        job.error = "Out of memory for the picture";
        return;
    }
    if (cmyk) job.row.resize(static_cast<std::size_t>(width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        uchar* line = job.image.scanLine(static_cast<int>(cinfo.output_scanline));
        JSAMPROW target = cmyk ? job.row.data() : line;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
        if (cmyk) cmykRowToRgbx(job.row.data(), line, width);
        if (errors.truncated) break;
    }
    if (errors.truncated) {
        jpeg_destroy_decompress(&cinfo);
        job.image = QImage();
        job.error = "Premature end of JPEG file";
        return;
    }
    jpeg_abort_decompress(&cinfo); // trailing data after the picture does not matter
    jpeg_destroy_decompress(&cinfo);
}

PictureLoad decodeJpeg(std::string_view bytes, const PictureLimits& limits) {
    JpegJob job;
    decodeJpegInto(job, bytes, limits);
    if (!job.error.empty()) return failure(job.error);
    return PictureLoad{std::move(job.image), {}};
}

// ---------------------------------------------------------------------------------------------
// GIF: the first frame, drawn on the logical screen (transparent where the frame leaves it).

struct GifSource {
    std::string_view bytes;
    std::size_t position = 0;
};

int readGifBytes(GifFileType* gif, GifByteType* out, int wanted) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t left = source->bytes.size() - source->position;
    const std::size_t count = std::min(left, static_cast<std::size_t>(std::max(wanted, 0)));
    std::memcpy(out, source->bytes.data() + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

std::string gifReason(int code) {
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON)
        return "Premature end of GIF file";
    const char* text = GifErrorString(code);
    return text ? text : "Damaged GIF file";
}

// Closes the giflib handle on every way out.
struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        int ignored = 0;
        if (gif) DGifCloseFile(gif, &ignored);
    }
};

// The transparent colour index of a graphic control extension, or -1.
int transparentIndexOf(const GifByteType* block) {
    if (block && block[0] >= 4 && (block[1] & 0x01)) return block[4];
    return -1;
}

// Row order of an interlaced frame: every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1.
std::vector<int> frameRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    constexpr int start[] = {0, 4, 2, 1};
    constexpr int step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

PictureLoad readGifFrame(GifFileType* gif, int transparent, const PictureLimits& limits) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return failure(gifReason(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const std::int64_t right = std::int64_t(desc.Left) + desc.Width;
    const std::int64_t bottom = std::int64_t(desc.Top) + desc.Height;
    if (std::string refused = checkSize(desc.Width, desc.Height, limits); !refused.empty())
        return failure(refused);
    // The logical screen, grown when the frame lies partly outside it.
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, right);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, bottom);
    if (std::string refused = checkSize(width, height, limits); !refused.empty())
        return failure(refused);

    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return failure("GIF file has no colour table");
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    if (image.isNull()) return failure("Out of memory for the picture");
    image.fill(Qt::transparent);

    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    for (int y : frameRowOrder(desc.Height, desc.Interlace)) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            return failure(gifReason(gif->Error));
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(desc.Top + y)) + desc.Left;
        for (int x = 0; x < desc.Width; ++x) {
            const int index = line[static_cast<std::size_t>(x)];
            if (index == transparent || index >= map->ColorCount)
                continue; // an index beyond the table stays transparent
            const GifColorType& c = map->Colors[index];
            out[x] = qRgb(c.Red, c.Green, c.Blue);
        }
    }
    return PictureLoad{std::move(image), {}};
}

PictureLoad decodeGif(std::string_view bytes, const PictureLimits& limits) {
    GifSource source{bytes};
    int error = 0;
    GifHandle handle{DGifOpen(&source, readGifBytes, &error)};
    GifFileType* gif = handle.gif;
    if (!gif) return failure(gifReason(error));

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return failure(gifReason(gif->Error));
        if (type == IMAGE_DESC_RECORD_TYPE) return readGifFrame(gif, transparent, limits);
        if (type == TERMINATE_RECORD_TYPE) return failure("GIF file holds no picture");
        if (type != EXTENSION_RECORD_TYPE) return failure("Damaged GIF file");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return failure(gifReason(gif->Error));
        if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparentIndexOf(block);
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return failure(gifReason(gif->Error));
        }
    }
}

// Reads at most `limit` bytes; a longer file is refused before it is read.
bool readBoundedFile(const std::string& path, std::int64_t limit, std::string& data,
                     std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        error = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        ok = false, error = "Not a file";
    else if (info.st_size > limit)
        ok = false, error = "File too large for a picture";
    if (ok) {
        data.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false, error = std::strerror(errno);
                break;
            }
            if (n == 0) break; // shrank while read: decode what is there
            done += static_cast<std::size_t>(n);
        }
        data.resize(done);
    }
    ::close(fd);
    return ok;
}

} // namespace

PictureLoad decodePicture(std::string_view bytes, const PictureLimits& limits) {
    if (static_cast<std::int64_t>(bytes.size()) > limits.maxFileBytes)
        return failure("File too large for a picture");
    if (isJpeg(bytes)) return decodeJpeg(bytes, limits);
    if (isGif(bytes)) return decodeGif(bytes, limits);
    return failure("Not a JPEG or GIF picture");
}

PictureLoad loadPicture(const std::string& path, const PictureLimits& limits) {
    std::string bytes;
    std::string error;
    if (!readBoundedFile(path, limits.maxFileBytes, bytes, error)) return failure(error);
    return decodePicture(bytes, limits);
}

} // namespace vornak::widgets
