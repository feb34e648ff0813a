// Streams and media: INFLATE, INFLATE2, LOADIMAGE, GETPTR, GETPROPS, MEDIAFIFO, PLAYVIDEO,
// VIDEOFRAME. The data they consume comes from the ring, the media FIFO or the flash
// (streams.cpp feeds it).

#include "command_handlers.h"
#include "dl_words.h"
#include "image_decode.h"
#include "text_layout.h"

#include <algorithm>

namespace evesim {

namespace {

constexpr uint32_t kOptMono = 0x1, kOptNoDl = 0x2;
constexpr uint32_t kOptMediaFifo = 0x10; // EVE_2 and EVE_3
constexpr uint32_t kOptFlash = 0x40;     // EVE_3

// Where a command's data comes from; a generation ignores the option bits it does not have.
Source sourceOf(const Model::Impl& m, uint32_t options) {
    if (m.config.chip != Chip::EVE_1 && (options & kOptMediaFifo))
        return Source::MediaFifo;
    if (m.config.chip == Chip::EVE_3 && (options & kOptFlash))
        return Source::Flash;
    return Source::Ring;
}

void inflateFrom(Model::Impl& m, uint32_t ptr, Source from) {
    if (!m.withinRamG(ptr, 0))
        return;
    m.startStream(
        makeInflateSink(&m.memory.bytes[ptr], m.memory.map.ramGSize - ptr, &m.media.produced),
        from);
}

void inflate(Model::Impl& m, const CommandCall& c) {
    inflateFrom(m, c.args[0], Source::Ring);
}

void inflate2(Model::Impl& m, const CommandCall& c) {
    inflateFrom(m, c.args[0], sourceOf(m, c.args[1]));
}

void inflateDone(Model::Impl& m) {
    m.co.lastPtr = m.co.args[0] + m.media.produced;
}

// Decodes the whole image into RAM_G at ptr: a paletted image's palette first, its indices after.
std::string storeImage(Model::Impl& m, uint32_t ptr, uint32_t options,
                       std::span<const uint8_t> data, bool png) {
    DecodedImage d;
    const uint32_t room = m.memory.map.ramGSize - ptr;
    const std::string why = png ? decodePng(data, m.config.chip, room, d)
                                : decodeJpeg(data, options & kOptMono, room, d);
    if (!why.empty())
        return why;
    const uint32_t source = ptr + uint32_t(d.palette.size());
    std::copy(d.palette.begin(), d.palette.end(), m.memory.bytes.begin() + ptr);
    std::copy(d.pixels.begin(), d.pixels.end(), m.memory.bytes.begin() + source);
    m.media.image = LoadedImage{.source = source,
                                .format = d.format,
                                .stride = d.stride,
                                .width = d.width,
                                .height = d.height,
                                .palette = d.palette.empty() ? 0 : ptr,
                                .end = source + uint32_t(d.pixels.size())};
    return "";
}

void loadImage(Model::Impl& m, const CommandCall& c) {
    const uint32_t ptr = c.args[0], options = c.args[1];
    if (!m.withinRamG(ptr, 0))
        return;
    m.media.image = LoadedImage{};
    auto decode = [&m, ptr, options](std::span<const uint8_t> data, bool png) {
        return storeImage(m, ptr, options, data, png);
    };
    m.startStream(makeImageSink(decode, m.config.chip != Chip::EVE_1), sourceOf(m, options));
}

// The set-up of the current bitmap handle for the image, so that the next BITMAPS vertex shows
// it: (the palette and) SETBITMAP's words.
void appendImageSetup(Model::Impl& m, const LoadedImage& image) {
    std::vector<uint32_t> words;
    if (image.palette)
        words.push_back(dl::paletteSource(image.palette));
    appendBitmapSetup(words, image.source, image.format, image.stride, image.height, image.width,
                      image.height, m.config.chip);
    m.appendDl(words);
}

void loadImageDone(Model::Impl& m) {
    m.co.lastPtr = m.media.image.end;
    if (!(m.co.args[1] & kOptNoDl))
        appendImageSetup(m, m.media.image);
}

void getPtr(Model::Impl& m, const CommandCall&) {
    m.writeResult(0, m.co.lastPtr);
}

void getProps(Model::Impl& m, const CommandCall&) {
    m.writeResult(0, m.media.image.source);
    m.writeResult(1, m.media.image.width);
    m.writeResult(2, m.media.image.height);
}

void mediaFifo(Model::Impl& m, const CommandCall& c) {
    const uint32_t ptr = c.args[0], size = c.args[1];
    m.media.fifoBase = ptr;
    m.media.fifoSize = size;
    m.media.fifoRead = 0;
    m.putReg(m.reg.mediafifoBase, ptr);
    m.putReg(m.reg.mediafifoSize, size);
    m.putReg(m.reg.mediafifoRead, 0);
    m.putReg(m.reg.mediafifoWrite, 0);
}

void playVideo(Model::Impl& m, const CommandCall& c) {
    m.startStream(makeVideoSink(), sourceOf(m, c.args[0]));
}

// No video decoder: every frame request reports the end of the video.
void videoFrame(Model::Impl& m, const CommandCall& c) {
    const uint8_t one[4] = {1, 0, 0, 0};
    m.writeNow(c.args[1], one, 4);
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::Inflate, .run = inflate, .finish = inflateDone},
    {.op = Op::Inflate2, .run = inflate2, .finish = inflateDone},
    {.op = Op::LoadImage, .run = loadImage, .finish = loadImageDone},
    {.op = Op::GetPtr, .run = getPtr},
    {.op = Op::GetProps, .run = getProps},
    {.op = Op::MediaFifo, .run = mediaFifo},
    {.op = Op::PlayVideo, .run = playVideo},
    {.op = Op::VideoFrame, .run = videoFrame},
};

} // namespace

std::span<const CommandHandler> mediaCommands() {
    return kHandlers;
}

} // namespace evesim
