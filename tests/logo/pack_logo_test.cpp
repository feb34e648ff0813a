// The image packer and the image set it embeds in the program.
#include "logo.h"
#include "pack_logo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <zlib.h>

using namespace packlogo;

namespace {

// The pixel count is not checked against w * h here, so a test can build an image with too little
// data. The maximum defaults to 15, the one packL4 takes.
GreyImage image(uint32_t w, uint32_t h, std::vector<uint8_t> pixels, uint32_t maxval = 15) {
    return GreyImage{w, h, maxval, std::move(pixels)};
}

// Binary mode keeps the pixel bytes of a P5 file unchanged. A path that cannot be opened gives an
// empty string and no error of its own.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The 16 spare bytes let a stream slightly longer than expected still inflate, so the caller's
// comparison shows the difference instead of a bare buffer error. A failed uncompress is recorded,
// but the test goes on.
std::vector<uint8_t> inflate(const uint8_t* data, size_t length, size_t expected) {
    std::vector<uint8_t> out(expected + 16);
    uLongf outLength = out.size();
    EXPECT_EQ(uncompress(out.data(), &outLength, data, length), Z_OK);
    out.resize(outLength);
    return out;
}

} // namespace

TEST(PackL4, FirstPixelGoesToTheHighNibbleAndRowsRunOn) {
    std::vector<uint8_t> out{0xAA}; // packing appends
    std::string error;
    // Two pixels share a byte: 1, 2 become 0x12 and 15, 0 become 0xF0. The second row starts right
    // after 0x34, with no fill between rows.
    ASSERT_TRUE(packL4(image(4, 2, {1, 2, 3, 4, 15, 0, 7, 8}), out, error)) << error;
    EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0x12, 0x34, 0xF0, 0x78}));
}

// An odd width would leave half a byte at the end of each row, and a pixel of 16 does not fit in
// four bits. The 255 image keeps within its own maximum, yet is refused rather than scaled down.
TEST(PackL4, RejectsWhatHasNoExactL4Form) {
    const struct {
        const char* what;
        GreyImage img;
    } cases[] = {
        {"odd width", image(3, 2, {1, 2, 3, 4, 5, 6})}, {"empty", image(0, 0, {})},
        {"maximum not 15", image(2, 1, {0, 255}, 255)}, {"pixel above 15", image(2, 1, {3, 16})},
        {"short pixel data", image(2, 2, {1, 2, 3})},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(packL4(c.img, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(out.empty()) << c.what << ": nothing appended on failure";
    }
}

TEST(ParsePgm, PlainAndBinaryGiveTheSameImage) {
    GreyImage plain, binary;
    std::string error;
    ASSERT_TRUE(parsePgm("P2\n# comment\n4 1\n15\n0 15\n7 1\n", plain, error)) << error;
    // The length is given because the first pixel is a zero byte, where a plain C string would
    // end: 10 header bytes and 4 pixels make 14.
    ASSERT_TRUE(parsePgm(std::string("P5 4 1 15\n\x00\x0f\x07\x01", 14), binary, error)) << error;
    for (const GreyImage& g : {plain, binary}) {
        EXPECT_EQ(g.width, 4u);
        EXPECT_EQ(g.height, 1u);
        EXPECT_EQ(g.maxval, 15u);
        EXPECT_EQ(g.pixels, (std::vector<uint8_t>{0, 15, 7, 1}));
    }
    EXPECT_FALSE(parsePgm("P2 4 1 15 0 15 7", plain, error)) << "one pixel short";
    EXPECT_FALSE(parsePgm("P6 1 1 255 abc", plain, error)) << "colour image";
}

TEST(ImageSet, OffsetsFollowTheSizesAndTheStreamInflatesToTheImages) {
    ImageSet set;
    std::string error;
    ASSERT_TRUE(
        buildImageSet({image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}), image(2, 3, {9, 10, 11, 12, 13, 14})},
                      {{"a.pgm", 5, 6}, {"b.pgm", 700, 200}}, set, error))
        << error;
    ASSERT_EQ(set.layout.size(), 2u);
    EXPECT_EQ(set.layout[0].offset, 0u);
    // Offsets count packed bytes: 4 x 2 pixels at two per byte take 4, so the second image starts
    // at 4. Its 6 pixels take 3 more, 7 in all, with no rounding to words.
    EXPECT_EQ(set.layout[1].offset, 4u);
    EXPECT_EQ(set.layout[1].width, 2);
    EXPECT_EQ(set.layout[1].height, 3);
    EXPECT_EQ(set.layout[1].x, 700);
    EXPECT_EQ(set.layout[1].y, 200);
    const std::vector<uint8_t> packed{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    EXPECT_EQ(set.inflated, packed);
    EXPECT_EQ(inflate(set.compressed.data(), set.compressed.size(), packed.size()), packed);

    EXPECT_FALSE(buildImageSet({image(3, 1, {1, 2, 3})}, {{"odd.pgm", 0, 0}}, set, error));
    // The message must name the file from the placement, since the pixels alone do not tell which
    // image is at fault.
    EXPECT_NE(error.find("odd.pgm"), std::string::npos) << error;
}

TEST(ImageSet, GeneratedStreamIsZeroFilledToWholeWords) {
    EXPECT_EQ(paddedSize(6223), 6224u);
    EXPECT_EQ(paddedSize(6224), 6224u);
    EXPECT_EQ(paddedSize(1), 4u);

    ImageSet set;
    set.layout = {{0, 2, 1, 3, 4}};
    set.inflated = {0x12};
    // Five arbitrary bytes are enough, as the stream is only printed here and not inflated. They
    // are filled with three zeros to 8, and the generated size counts the fill.
    set.compressed = {0x78, 0x9c, 0x01, 0x02, 0x03};
    const std::string source = generateSource(set);
    EXPECT_NE(source.find("Logo_ImageSet[8] = {"), std::string::npos) << source;
    EXPECT_NE(source.find("0x03, 0x00, 0x00, 0x00,\n};"), std::string::npos) << source;
    EXPECT_NE(source.find("Logo_ImageSetSize = 8;"), std::string::npos) << source;
    EXPECT_NE(source.find("{0, 2, 1, 3, 4},"), std::string::npos) << source;
}

// The screen's layout is fixed; the embedded table must be exactly it.
TEST(EmbeddedImageSet, TableIsTheScreenLayout) {
    // Each offset is the previous one plus width * height / 2: 74 * 145 / 2 = 5365, then 5365 +
    // 110 * 218 / 2 = 17355. A changed image size therefore moves every later record.
    const LogoImage expected[LOGO_IMAGE_COUNT] = {
        {0, 74, 145, 54, 48},       {5365, 110, 218, 18, 11},   {17355, 28, 29, 8, 66},
        {17761, 28, 29, 8, 145},    {18167, 30, 28, 29, 45},    {18587, 30, 29, 29, 167},
        {19022, 30, 28, 51, 23},    {19442, 30, 28, 51, 189},   {19862, 28, 28, 73, 1},
        {20254, 28, 28, 73, 211},   {20646, 400, 149, 190, 47}, {50446, 194, 120, 597, 47},
        {62086, 602, 29, 190, 183},
    };
    for (unsigned i = 0; i < LOGO_IMAGE_COUNT; ++i) {
        const LogoImage& a = Logo_ImageTable[i];
        const LogoImage& e = expected[i];
        EXPECT_EQ(std::tie(a.offset, a.width, a.height, a.x, a.y),
                  std::tie(e.offset, e.width, e.height, e.x, e.y))
            << "record " << i;
    }
    // The last record ends the set: 62086 + 602 * 29 / 2 = 70815.
    EXPECT_EQ(Logo_ImageSetInflatedSize, 70815u);
}

// The embedded stream is the packing of the source images in the repository, not a stale copy.
TEST(EmbeddedImageSet, InflatesToThePackedSourceImages) {
    std::vector<Placement> placements;
    std::string error;
    // LOGO_ART_DIR must be a string literal, because it is joined to the file name at compile
    // time.
    ASSERT_TRUE(parseManifest(readFile(LOGO_ART_DIR "/images.txt"), placements, error)) << error;
    std::vector<GreyImage> images;
    // Images are read in manifest order, so image i belongs to placement i when the set is built.
    for (const Placement& p : placements) {
        GreyImage g;
        ASSERT_TRUE(parsePgm(readFile(LOGO_ART_DIR "/" + p.file), g, error)) << p.file << error;
        images.push_back(g);
    }
    ImageSet set;
    ASSERT_TRUE(buildImageSet(images, placements, set, error)) << error;
    ASSERT_EQ(set.inflated.size(), 70815u);

    EXPECT_EQ(Logo_ImageSetSize % 4, 0u);
    // The inflated bytes are compared, not the streams, as another zlib version may compress the
    // same images differently. The zero fill does no harm: uncompress stops at the end of the
    // stream.
    EXPECT_EQ(inflate(Logo_ImageSet, Logo_ImageSetSize, 70815), set.inflated);
    // Every image uses the whole range of ink, so none of them came out blank or flat.
    for (size_t i = 0; i < images.size(); ++i) {
        // Both iterators are dereferenced below, so an image needs at least one pixel.
        const auto [lo, hi] = std::minmax_element(images[i].pixels.begin(), images[i].pixels.end());
        EXPECT_EQ(*lo, 0) << placements[i].file;
        EXPECT_EQ(*hi, 15) << placements[i].file;
    }
}
