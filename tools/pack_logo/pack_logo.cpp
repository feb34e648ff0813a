/*
 * Parses PGM images and the manifest, packs and compresses the pixels, and prints the result as
 * C++ source. The two parsers fill lists that buildImageSet walks side by side, appending each
 * image through packL4 to one growing buffer. No state is shared between calls: failures come back
 * as false with a message in error. parsePgm, packL4 and buildImageSet change their result only on
 * success, while parseManifest keeps the entries it read before a bad line. generateSource makes
 * no checks and expects a set that buildImageSet has finished.
 */
#include "pack_logo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <zlib.h>

namespace packlogo {

namespace {

// Skips white space and '#' comments between PGM header fields.
void skipSeparators(const std::string& s, size_t& pos) {
    while (pos < s.size()) {
        // The cast matters because isspace is undefined for negative values, which a byte of 0x80
        // or more would become where char is signed.
        if (std::isspace(static_cast<unsigned char>(s[pos]))) {
            ++pos;
        } else if (s[pos] == '#') {
            // The newline itself is left for the next round of the outer loop, which skips it as
            // white space.
            while (pos < s.size() && s[pos] != '\n')
                ++pos;
        } else {
            break;
        }
    }
}

// On success pos rests on the first character after the digits, which parsePgm relies on to find
// the start of binary data. A sign or any other non-digit fails, and value is written only on
// success.
bool readNumber(const std::string& s, size_t& pos, uint32_t& value) {
    skipSeparators(s, pos);
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos])))
        return false;
    uint64_t v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        v = v * 10 + static_cast<uint64_t>(s[pos++] - '0');
        // Checking after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

bool parsePgm(const std::string& bytes, GreyImage& image, std::string& error) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '2' && bytes[1] != '5')) {
        error = "not a PGM (P2 or P5)";
        return false;
    }
    const bool plain = bytes[1] == '2';
    size_t pos = 2;
    GreyImage img;
    // The || operators run left to right, so the three reads take width, height and maximum in the
    // order the header holds them.
    if (!readNumber(bytes, pos, img.width) || !readNumber(bytes, pos, img.height) ||
        !readNumber(bytes, pos, img.maxval)) {
        error = "malformed PGM header";
        return false;
    }
    if (img.maxval == 0 || img.maxval > 255) {
        error = "PGM maximum must be 1 to 255";
        return false;
    }
    // The product is formed in 64 bits so that two large sides cannot wrap to a small count. The
    // limit is 16777216 pixels, which 4096 × 4096 just meets, and it is tested before memory is
    // reserved.
    const uint64_t count = uint64_t(img.width) * img.height;
    if (count > (1u << 24)) {
        error = "PGM too large";
        return false;
    }
    img.pixels.reserve(count);
    if (plain) {
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t v;
            // Values are held to what a byte can store, not to the header's maximum; packL4
            // applies the stricter limit of 15.
            if (!readNumber(bytes, pos, v) || v > 255) {
                error = "PGM pixel data short or malformed";
                return false;
            }
            img.pixels.push_back(static_cast<uint8_t>(v));
        }
    } else {
        ++pos; // exactly one white-space byte separates the header from binary data
        // The first test keeps the subtraction from wrapping when the header ends the file and pos
        // has moved past the end. Bytes after the last pixel are ignored.
        if (bytes.size() < pos || bytes.size() - pos < count) {
            error = "PGM pixel data short";
            return false;
        }
        img.pixels.assign(bytes.begin() + pos, bytes.begin() + pos + count);
    }
    image = std::move(img);
    return true;
}

bool packL4(const GreyImage& image, std::vector<uint8_t>& out, std::string& error) {
    if (image.width == 0 || image.height == 0) {
        error = "empty image";
        return false;
    }
    if (image.width % 2 != 0) {
        error = "odd width " + std::to_string(image.width) + " has no whole-byte L4 row";
        return false;
    }
    if (image.maxval != 15) {
        error = "maximum grey value must be 15 (16 levels), is " + std::to_string(image.maxval);
        return false;
    }
    // Together with the even width this makes the number of pixels even, so reading i + 1 below
    // stays in range.
    if (image.pixels.size() != size_t(image.width) * image.height) {
        error = "pixel count does not match the size";
        return false;
    }
    std::vector<uint8_t> packed;
    packed.reserve(image.pixels.size() / 2);
    for (size_t i = 0; i < image.pixels.size(); i += 2) {
        const uint8_t first = image.pixels[i], second = image.pixels[i + 1];
        if (first > 15 || second > 15) {
            error = "pixel value above 15 at index " + std::to_string(first > 15 ? i : i + 1);
            return false;
        }
        // Pixels 10 and 3 become 0xA3.
        packed.push_back(static_cast<uint8_t>(first << 4 | second));
    }
    // Appending only after the whole image has passed leaves out without a half-packed image on
    // failure.
    out.insert(out.end(), packed.begin(), packed.end());
    return true;
}

bool parseManifest(const std::string& text, std::vector<Placement>& placements,
                   std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A '#' counts as a comment only in the first column. Skipped lines still advance number,
        // so messages match the file's own line numbers.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Placement p;
        long x = -1, y = -1;
        std::string rest;
        // A line passes only if reading a fourth field fails. File names therefore cannot contain
        // spaces, and the range tests run on long values before they are narrowed to 16 bits.
        if (!(fields >> p.file >> x >> y) || (fields >> rest) || x < 0 || x > 0xFFFF || y < 0 ||
            y > 0xFFFF) {
            error = "manifest line " + std::to_string(number) + ": expected \"file x y\"";
            return false;
        }
        p.x = static_cast<uint16_t>(x);
        p.y = static_cast<uint16_t>(y);
        placements.push_back(p);
    }
    return true;
}

bool buildImageSet(const std::vector<GreyImage>& images, const std::vector<Placement>& placements,
                   ImageSet& set, std::string& error) {
    if (images.size() != placements.size()) {
        error = "image and placement counts differ";
        return false;
    }
    ImageSet result;
    for (size_t i = 0; i < images.size(); ++i) {
        const GreyImage& img = images[i];
        if (img.width > 0xFFFF || img.height > 0xFFFF) {
            error = placements[i].file + ": too large for the layout table";
            return false;
        }
        // The offset is the buffer's size before this image is added. Images of 4 × 2 and 6 × 2
        // pixels take 4 and 6 bytes, so their offsets are 0 and 4.
        const uint32_t offset = static_cast<uint32_t>(result.inflated.size());
        if (!packL4(img, result.inflated, error)) {
            error = placements[i].file + ": " + error;
            return false;
        }
        result.layout.push_back({offset, static_cast<uint16_t>(img.width),
                                 static_cast<uint16_t>(img.height), placements[i].x,
                                 placements[i].y});
    }

    // length goes in as the worst-case capacity and comes back as the bytes used, to which the
    // vector is then cut.
    uLongf length = compressBound(result.inflated.size());
    result.compressed.resize(length);
    if (compress2(result.compressed.data(), &length, result.inflated.data(), result.inflated.size(),
                  Z_BEST_COMPRESSION) != Z_OK) {
        error = "zlib compression failed";
        return false;
    }
    result.compressed.resize(length);

    // The controller inflates what we ship, so prove the stream gives back exactly the images.
    std::vector<uint8_t> check(result.inflated.size() + 1);
    // The spare byte lets a stream that inflates to one byte too many show up as a length
    // mismatch; anything longer makes uncompress fail.
    uLongf checkLength = check.size();
    if (uncompress(check.data(), &checkLength, result.compressed.data(), length) != Z_OK ||
        checkLength != result.inflated.size() ||
        !std::equal(result.inflated.begin(), result.inflated.end(), check.begin())) {
        error = "zlib stream does not inflate to the packed images";
        return false;
    }
    set = std::move(result);
    return true;
}

uint32_t paddedSize(uint32_t compressedSize) {
    // Adding 3 and clearing the low two bits rounds up: 13 becomes 16, and 16 stays 16.
    return (compressedSize + 3u) & ~3u;
}

std::string generateSource(const ImageSet& set) {
    std::string s;
    char buf[512];
    s += "// Generated by pack_logo from artwork/logo; edit the images, not this file.\n";
    s += "#include \"logo.h\"\n\n";
    std::snprintf(buf, sizeof buf, "const LogoImage Logo_ImageTable[LOGO_IMAGE_COUNT] = {\n");
    s += buf;
    for (const LayoutEntry& e : set.layout) {
        std::snprintf(buf, sizeof buf, "    {%u, %u, %u, %u, %u},\n", e.offset, e.width, e.height,
                      e.x, e.y);
        s += buf;
    }
    s += "};\n\n";

    // The array and its declared size use the padded length, while the inflated size stays exact.
    const uint32_t padded = paddedSize(static_cast<uint32_t>(set.compressed.size()));
    std::snprintf(buf, sizeof buf,
                  "const uint32_t Logo_ImageSetSize = %u;\n"
                  "const uint32_t Logo_ImageSetInflatedSize = %u;\n\n"
                  "// zlib stream of %u bytes, zero-filled to a whole number of words.\n"
                  "alignas(4) const uint8_t Logo_ImageSet[%u] = {",
                  padded, static_cast<uint32_t>(set.inflated.size()),
                  static_cast<uint32_t>(set.compressed.size()), padded);
    s += buf;
    for (uint32_t i = 0; i < padded; ++i) {
        // Positions past the end of the stream yield the zero fill.
        const unsigned byte = i < set.compressed.size() ? set.compressed[i] : 0u;
        std::snprintf(buf, sizeof buf, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", byte);
        s += buf;
    }
    s += "\n};\n";
    return s;
}

} // namespace packlogo
