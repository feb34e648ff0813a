// pack_logo --manifest images.txt --count N --inflated-size BYTES --output logo_images.cpp
//
// Reads the images the manifest lists (paths relative to the manifest), packs them and writes
// the embedded image set. The expected count and inflated size are the screen's fixed layout, so
// a source image of the wrong size stops the build here instead of drawing garbage.
#include "pack_logo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// False means the file could not be opened. An existing empty file succeeds with an empty string
// and is turned away later by whichever check needs its contents. Binary mode keeps the pixel
// bytes of a P5 image unaltered.
bool readFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    contents = s.str();
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "pack_logo: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string manifestPath, outputPath;
    // -1 stands for "not given", so the usage test below catches a missing option and a negative
    // value with the same comparison.
    long count = -1, inflatedSize = -1;
    // Options come in pairs, and a lone last argument ends the loop unread. With argc 4 the pair
    // at 1 and 2 is taken, the loop stops at 3, and the even argc then leads to the usage message.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--manifest"))
            manifestPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--output"))
            outputPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--count"))
            count = std::strtol(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--inflated-size"))
            inflatedSize = std::strtol(argv[i + 1], nullptr, 10);
        else
            return fail(std::string("unknown option ") + argv[i]);
    }
    if (argc % 2 != 1 || manifestPath.empty() || outputPath.empty() || count < 0 ||
        inflatedSize < 0)
        return fail("usage: pack_logo --manifest FILE --count N --inflated-size BYTES "
                    "--output FILE");

    std::string text, error;
    if (!readFile(manifestPath, text))
        return fail("cannot read " + manifestPath);
    std::vector<packlogo::Placement> placements;
    if (!packlogo::parseManifest(text, placements, error))
        return fail(manifestPath + ": " + error);
    if (static_cast<long>(placements.size()) != count)
        return fail("manifest lists " + std::to_string(placements.size()) + " images, expected " +
                    std::to_string(count));

    // The slash stays in dir, so plain concatenation works in both cases: "art/images.txt" gives
    // "art/", and "images.txt" gives an empty prefix.
    const size_t slash = manifestPath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : manifestPath.substr(0, slash + 1);
    std::vector<packlogo::GreyImage> images;
    // Images are appended in manifest order, because buildImageSet pairs images[i] with
    // placements[i].
    for (const packlogo::Placement& p : placements) {
        std::string bytes;
        packlogo::GreyImage image;
        if (!readFile(dir + p.file, bytes))
            return fail("cannot read " + dir + p.file);
        if (!packlogo::parsePgm(bytes, image, error))
            return fail(p.file + ": " + error);
        images.push_back(std::move(image));
    }

    packlogo::ImageSet set;
    if (!packlogo::buildImageSet(images, placements, set, error))
        return fail(error);
    // This compares the size before compression, half a byte per pixel summed over the images. It
    // comes before the output is opened, so a mismatch leaves an earlier output file as it was.
    if (static_cast<long>(set.inflated.size()) != inflatedSize)
        return fail("the images pack to " + std::to_string(set.inflated.size()) +
                    " bytes, the layout needs " + std::to_string(inflatedSize));

    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out << packlogo::generateSource(set);
    // Flushing here brings out buffered write errors while the exit code can still report them.
    if (!out.flush())
        return fail("cannot write " + outputPath);
    std::printf("pack_logo: %zu images, %zu bytes packed, %zu bytes compressed\n", images.size(),
                set.inflated.size(), set.compressed.size());
    return 0;
}
