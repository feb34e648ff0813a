// The PNG writer: 8-bit RGB, the picture's size, and no file at all when it cannot write one.

#include "png_writer.h"

#include "../support/png_read.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace evesim::render;

TEST(PngWriter, WritesEightBitRgbOfThePicturesSize) {
    Image image = Image::black(5, 3);
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}};
    // Row y gets its colour at column y, so the three coloured pixels lie on the diagonal: for y =
    // 2 the offset is 3 * (2 * 5 + 2) = 36. The width of 5 against a height of 3 makes swapped
    // axes show up.
    for (uint32_t y = 0; y < 3; ++y)
        for (int k = 0; k < 3; ++k)
            image.rgb[3 * (y * 5 + y) + k] = colours[y][k];
    const auto dir = std::filesystem::temp_directory_path() / "evesim_png_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "picture.png").string();
    std::string error;
    ASSERT_TRUE(writePng(image, path, error)) << error;
    const PngPicture back = readPng(path);
    ASSERT_TRUE(back.ok) << "colour type " << back.colorType << ", depth " << back.bitDepth;
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 3u);
    // All 45 bytes are compared, so the black pixels count as well.
    EXPECT_EQ(back.rgb, image.rgb);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    std::filesystem::remove_all(dir);
}

TEST(PngWriter, NamesThePathAndLeavesNothingWhenItCannotWrite) {
    // The parent directory does not exist, so the file cannot be opened.
    const std::string path = "/nonexistent-dir-of-the-test/picture.png";
    std::string error;
    EXPECT_FALSE(writePng(Image::black(4, 4), path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path));

    // Emptied so that the next check cannot match text left by the first failure.
    error.clear();
    EXPECT_FALSE(writePng(Image::black(0, 0), "/tmp/evesim-empty.png", error));
    EXPECT_NE(error.find("no pixels"), std::string::npos) << error;
}
