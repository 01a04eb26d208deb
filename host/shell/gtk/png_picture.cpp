#include "shell/gtk/png_picture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quillet::shell::gtk {

namespace {

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_u16_little_endian(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

// A zlib stream of stored deflate blocks: no compressor to set up (its tables alone are a few
// hundred kilobytes to clear for every picture), only the bytes framed and their checksum.
std::string stored_zlib_stream(std::string_view data) {
  constexpr size_t kMaxBlock = 65535;
  std::string out("\x78\x01", 2);  // deflate, 32 KiB window, no dictionary, fastest
  out.reserve(data.size() + (data.size() / kMaxBlock + 1) * 5 + 6);
  size_t at = 0;
  do {
    const size_t length = std::min(kMaxBlock, data.size() - at);
    const bool last = at + length == data.size();
    out.push_back(last ? '\x01' : '\x00');  // the final flag, then block type 00: stored
    put_u16_little_endian(out, static_cast<uint16_t>(length));
    put_u16_little_endian(out, static_cast<uint16_t>(~length));
    out.append(data.substr(at, length));
    at += length;
  } while (at < data.size());
  put_u32(out, static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                                             static_cast<uInt>(data.size()))));
  return out;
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

std::string uncompressed_png(const RgbaImage& image) {
  const size_t row_bytes = static_cast<size_t>(image.width) * 4;
  // Each row is preceded by its filter type, 0: the bytes as they are.
  std::string rows;
  rows.reserve((row_bytes + 1) * image.height);
  for (size_t row = 0; row < image.height; ++row) {
    rows.push_back('\0');
    rows.append(reinterpret_cast<const char*>(image.rgba.data()) + row * row_bytes, row_bytes);
  }
  std::string header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filtering, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", stored_zlib_stream(rows));
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace quillet::shell::gtk
