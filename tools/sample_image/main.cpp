// eve-sample-image: writes a photo-like 480 x 272 JPEG, the picture the README shows loaded with
// LOADIMAGE (scripts/make-pictures.sh makes it).
//   eve-sample-image FILE

#include "encode_image.h"
#include "sample_photo.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: eve-sample-image FILE\n");
        return 1;
    }
    evesim::test::JpegParams params;
    params.width = 480;
    params.height = 272;
    params.rgb = evesim::test::samplePhoto(params.width, params.height);
    params.quality = 90;
    params.fullChroma = false;
    const std::vector<uint8_t> jpeg = evesim::test::encodeJpeg(params);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
