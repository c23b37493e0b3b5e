// Lands from pictures: PNG through libpng and JPEG through libjpeg-turbo, the size read and
// checked before any pixel is decoded, the centred square sampled cell by cell on the
// premultiplied 16-bit channels. Any thread; touches only its arguments.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "builtin/terrain/terrain.h"

namespace terrain {

namespace {

// A larger picture would cost hundreds of megabytes to decode on the main thread.
constexpr uint64_t kMaxPixels = 50'000'000;

struct rgba16 {
  int w = 0, h = 0;
  // 16-bit channels premultiplied by opacity: r, g, b per pixel.
  std::vector<uint16_t> px;
};

std::optional<rgba16> readPng(std::span<const uint8_t> b) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return std::nullopt;
  if (img.width == 0 || img.height == 0 || uint64_t(img.width) * img.height > kMaxPixels) {
    png_image_free(&img);
    return std::nullopt;
  }
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  rgba16 out;
  out.w = int(img.width), out.h = int(img.height);
  out.px.resize(size_t(out.w) * size_t(out.h) * 3);
  for (size_t i = 0, n = size_t(out.w) * size_t(out.h); i < n; i++) {
    uint32_t a = uint32_t(buf[4 * i + 3]) * 257;
    for (int c = 0; c < 3; c++) out.px[3 * i + size_t(c)] = uint16_t(uint32_t(buf[4 * i + size_t(c)]) * 257 * a / 65535);
  }
  return out;
}

struct jpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jb;
};

void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<jpegErr*>(c->err)->jb, 1); }
// A warning (a truncated file, corrupt data) ends the decode too: libjpeg would fill the missing
// rows with grey and call it a picture.
void jpegQuiet(j_common_ptr c, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<jpegErr*>(c->err)->jb, 1);
}

// Decodes with C error handling only: nothing with a destructor lives across the setjmp.
bool readJpegInto(std::span<const uint8_t> b, rgba16& out) {
  jpeg_decompress_struct d;
  jpegErr err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jb)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, b.data(), static_cast<unsigned long>(b.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.image_width == 0 || d.image_height == 0 ||
      uint64_t(d.image_width) * d.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.w = int(d.output_width), out.h = int(d.output_height);
  out.px.assign(size_t(out.w) * size_t(out.h) * 3, 0);
  // The row lives in the decoder's own pool, so a jump out of a failed read frees it too.
  JSAMPARRAY row = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE, JDIMENSION(out.w) * 3, 1);
  while (d.output_scanline < d.output_height) {
    size_t y = d.output_scanline;
    jpeg_read_scanlines(&d, row, 1);
    for (size_t i = 0; i < size_t(out.w) * 3; i++) out.px[y * size_t(out.w) * 3 + i] = uint16_t(row[0][i] * 257);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

std::optional<rgba16> readJpeg(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  rgba16 out;
  if (!readJpegInto(b, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<grid> xlLandFromImage(std::span<const uint8_t> bytes) {
  std::optional<rgba16> im;
  if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) im = readPng(bytes);
  else im = readJpeg(bytes);
  if (!im) return std::nullopt;
  const int wd = im->w, ht = im->h, s = std::min(wd, ht);
  if (s <= 1) return std::nullopt;
  const int x0 = (wd - s) / 2, y0 = (ht - s) / 2;
  grid g{};
  auto span = [s](int at, int i) {
    int a = at + s * i / 64;
    int b = std::max(at + s * (i + 1) / 64, a + 1);
    return std::pair{a, b};
  };
  for (int i = 0; i < 64; i++) {
    auto [ya, yb] = span(y0, i);
    int ys = std::max(1, (yb - ya) / 4);
    for (int j = 0; j < 64; j++) {
      auto [xa, xb] = span(x0, j);
      int xs = std::max(1, (xb - xa) / 4);
      double sum = 0;
      int n = 0;
      for (int y = ya; y < yb; y += ys)
        for (int x = xa; x < xb; x += xs) {
          const uint16_t* p = &im->px[(size_t(y) * size_t(wd) + size_t(x)) * 3];
          sum += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 65535;
          n++;
        }
      g[size_t(i * 64 + j)] = float(n ? sum / n : 0);
    }
  }
  xlNormLand(g);
  return g;
}

}  // namespace terrain
