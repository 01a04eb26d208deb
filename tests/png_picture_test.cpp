// The tray's PNG files, read back by the image loader the desktop's tray hosts use.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk/png_picture.h"

namespace quillet::shell::gtk {
namespace {

// The pixels of a PNG file as the loader reads them (straight-alpha RGBA), or why it could not.
std::expected<RgbaImage, std::string> load(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  if (!read) {
    std::string message = error->message;
    g_error_free(error);
    g_object_unref(loader);
    return std::unexpected(message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  RgbaImage image{{}, static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                  static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf))};
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (uint32_t row = 0; row < image.height; ++row) {
    const guchar* start = pixels + static_cast<size_t>(row) * gdk_pixbuf_get_rowstride(pixbuf);
    image.rgba.insert(image.rgba.end(), start, start + image.width * 4);
  }
  g_object_unref(loader);
  return image;
}

// Every byte different from its neighbours, transparent pixels with colour included.
RgbaImage pattern(uint32_t width, uint32_t height) {
  RgbaImage image{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width, height};
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return image;
}

TEST(PngPicture, ReadsBackAsTheSamePixels) {
  const RgbaImage cases[] = {
      pattern(1, 1),
      pattern(64, 64),
      pattern(3, 5),
      // More than one stored block (65,535 bytes each) of pixel rows.
      pattern(300, 120),
      // Rows of exactly one full block.
      pattern(64, 255),
      pattern(1, 20000),
  };
  for (const RgbaImage& image : cases) {
    auto loaded = load(uncompressed_png(image));
    ASSERT_TRUE(loaded.has_value()) << image.width << " x " << image.height << ": " << loaded.error();
    EXPECT_EQ(loaded->width, image.width);
    EXPECT_EQ(loaded->height, image.height);
    EXPECT_EQ(loaded->rgba, image.rgba) << image.width << " x " << image.height;
  }
}

}  // namespace
}  // namespace quillet::shell::gtk
