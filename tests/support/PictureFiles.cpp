/*
 * Builds decodable JPEG and GIF bytes entirely in memory. Both encoders take their pixels from
 * patternAt, so the same size and seed always give the same bytes. makeJpeg lets libjpeg grow its
 * own output buffer and copies it into a string; makeGif gives giflib a callback that appends each
 * written chunk to a local string.
 */
#include "PictureFiles.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern "C" {
#include <gif_lib.h>
#include <jpeglib.h>
}

namespace vornak::test {

namespace {

// Mixes position, channel and seed into one byte. For x=1, y=2, seed 0, channel 0 the value is 1*3
// + 2*5 = 13; channel 1 gives (4 + 14) >> 3 = 2.
unsigned char patternAt(int x, int y, unsigned seed, int channel) {
    unsigned v =
        static_cast<unsigned>(x * (3 + channel) + y * (5 + 2 * channel)) ^ (seed * 2654435761u);
    return static_cast<unsigned char>((v >> (channel * 3)) & 0xFF);
}

} // namespace

std::string makeJpeg(int width, int height, unsigned seed, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer and updates size as it writes; the buffer is released
    // with std::free once its bytes are copied out.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // Fills one interleaved RGB row for scanline y and writes it, so only a single row is held at
    // a time.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x) * 3 + c] = patternAt(x, y, seed, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

namespace {
// Output callback for EGifOpen: UserData is the string passed there, and returning length reports
// every byte as written.
int appendToString(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}
} // namespace

std::string makeGif(int width, int height, unsigned seed) {
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendToString, &error);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    // A 16-entry palette whose green part follows the seed; entry 1 with seed 1 is {16, 38, 239}.
    GifColorType colors[16];
    for (int i = 0; i < 16; ++i)
        colors[i] = GifColorType{static_cast<GifByteType>(i * 16),
                                 static_cast<GifByteType>((i * 37 + seed) & 0xFF),
                                 static_cast<GifByteType>(255 - i * 16)};
    ColorMapObject* map = GifMakeMapObject(16, colors);
    EGifSetGifVersion(gif, false);
    if (EGifPutScreenDesc(gif, width, height, 4, 0, map) == GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) {
        GifFreeMapObject(map);
        EGifCloseFile(gif, &error);
        throw std::runtime_error("giflib refused the image description");
    }
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            line[static_cast<size_t>(x)] =
                static_cast<GifPixelType>(patternAt(x, y, seed, 0) & 0x0F);
        EGifPutLine(gif, line.data(), width);
    }
    GifFreeMapObject(map);
    // Closing writes the rest of the file through the callback, so bytes is complete only after
    // this call.
    EGifCloseFile(gif, &error);
    return bytes;
}

} // namespace vornak::test
