#pragma once

// Pictures as PNG files: 8-bit RGB, no interlace.

#include "render.h"

#include <string>

namespace evesim::render {

// Writes the picture to `path` through a temporary file beside it, so that a reader never sees
// half a file; false with `error` naming what failed.
bool writePng(const Image& image, const std::string& path, std::string& error);

} // namespace evesim::render
