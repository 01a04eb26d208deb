#include "shell/gtk/png_picture.h"

#include <zlib.h>

#include <cstdint>
#include <string_view>

namespace quillet::shell::gtk {

namespace {

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A chunk: its length, type, data, and the checksum of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t checked = out.size();
  out.append(type);
  out.append(data);
  put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + checked),
                                           static_cast<uInt>(out.size() - checked))));
}

}  // namespace

std::expected<std::string, std::string> uncompressed_png(const RgbaImage& image) {
  const size_t row_bytes = static_cast<size_t>(image.width) * 4;
  // Each row is preceded by its filter type, 0: the bytes as they are.
  std::string rows;
  rows.reserve((row_bytes + 1) * image.height);
  for (size_t row = 0; row < image.height; ++row) {
    rows.push_back('\0');
    rows.append(reinterpret_cast<const char*>(image.rgba.data()) + row * row_bytes, row_bytes);
  }
  uLongf stored_size = compressBound(static_cast<uLong>(rows.size()));
  std::string stored(stored_size, '\0');
  const int status = compress2(reinterpret_cast<Bytef*>(stored.data()), &stored_size,
                               reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                               Z_NO_COMPRESSION);
  if (status != Z_OK) return std::unexpected(std::string("the picture could not be stored: ") + zError(status));
  stored.resize(stored_size);

  std::string header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filtering, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", stored);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace quillet::shell::gtk
