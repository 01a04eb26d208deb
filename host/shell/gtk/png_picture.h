#pragma once
// Pictures as PNG files stored without compression, for a tray host that reads the file once:
// written at memory speed, where a general PNG encoder spends milliseconds choosing row filters
// and running the compressor even at its lowest level. Any thread.

#include <string>

#include "shell/shell.h"

namespace quillet::shell::gtk {

// The PNG file of image (straight-alpha RGBA, 8 bits a channel, every row unfiltered, the pixel
// data in stored deflate blocks). image's pixels must fill its width and height.
std::string uncompressed_png(const RgbaImage& image);

}  // namespace quillet::shell::gtk
