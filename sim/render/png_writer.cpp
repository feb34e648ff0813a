/*
 * Turns an Image into a PNG on disk: the picture's size is checked, links in the path are
 * followed, libpng encodes into a sibling file ending in .part, and a rename puts that over the
 * target. writePng owns the FILE and the temporary, while encode owns the libpng structures and
 * reports through a PngError. Once the temporary is open, a failure leaves the old target in place
 * and unlinks the temporary.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace evesim::render {

namespace {

struct PngError {
    std::string text;
};

// libpng requires that an error handler does not return, so the text is stored first and the jump
// then lands in encode's setjmp.
void onError(png_structp png, png_const_charp message) {
    static_cast<PngError*>(png_get_error_ptr(png))->text = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Kept apart from writePng so that no object with a destructor lives across the setjmp.
bool encode(const Image& image, FILE* file, PngError& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
    if (!png) {
        failure.text = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Errors raised by the calls below come back here as a second return from setjmp, so this
    // branch frees the structures for them too; the destroy call accepts a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (failure.text.empty())
            failure.text = "out of memory";
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, &image.rgb[size_t(y) * image.width * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

namespace {

// Where a chain of links ends: the new file is renamed over that one, and the links stay.
std::string throughLinks(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path file = path;
    // The hop limit ends a loop of links.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(file, error)); ++hops) {
        const fs::path target = fs::read_symlink(file, error);
        if (error)
            break;
        // A relative link is resolved against the folder of the link itself: /a/b.png pointing to
        // c.png gives /a/c.png.
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file.string();
}

} // namespace

bool writePng(const Image& image, const std::string& path, std::string& error) {
    if (image.width == 0 || image.height == 0 ||
        image.rgb.size() != size_t(image.width) * image.height * 3) {
        error = "cannot write " + path + ": the picture has no pixels (" +
                std::to_string(image.width) + " x " + std::to_string(image.height) + ")";
        return false;
    }
    const std::string target = throughLinks(path);
    const std::string temporary = target + ".part";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    PngError failure;
    bool ok = encode(image, file, failure);
    if (!ok)
        error = "cannot encode " + path + ": " + failure.text;
    // Buffered bytes may not be written until fclose, so its result counts too; an encoding error
    // found earlier keeps its message.
    if (std::fclose(file) != 0 && ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

} // namespace evesim::render
