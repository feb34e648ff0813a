// Streams and media: INFLATE, INFLATE2, LOADIMAGE, GETPTR, GETPROPS, MEDIAFIFO, PLAYVIDEO,
// VIDEOFRAME. The data they consume comes from the ring, the media FIFO or the flash
// (streams.cpp feeds it).

#include "command_handlers.h"

namespace evesim {

namespace {

constexpr uint32_t kOptMediaFifo = 0x10;
constexpr uint32_t kOptFlash = 0x40;

Source sourceOf(uint32_t options) {
    return options & kOptMediaFifo ? Source::MediaFifo
           : options & kOptFlash   ? Source::Flash
                                   : Source::Ring;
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
    inflateFrom(m, c.args[0], sourceOf(c.args[1]));
}

void inflateDone(Model::Impl& m) {
    m.co.lastPtr = m.co.args[0] + m.media.produced;
}

// Only the header is read: no pixels are written.
void loadImage(Model::Impl& m, const CommandCall& c) {
    if (!m.withinRamG(c.args[0], 0))
        return;
    m.media.image = ImageInfo{};
    m.startStream(makeImageSink(&m.media.image), sourceOf(c.args[1]));
}

void loadImageDone(Model::Impl& m) {
    const ImageInfo& image = m.media.image;
    m.media.imagePtr = m.co.args[0];
    m.co.lastPtr = m.co.args[0] + image.width * image.height * image.bytesPerPixel;
}

void getPtr(Model::Impl& m, const CommandCall&) {
    m.writeResult(0, m.co.lastPtr);
}

void getProps(Model::Impl& m, const CommandCall&) {
    m.writeResult(0, m.media.imagePtr);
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
    m.startStream(makeVideoSink(), sourceOf(c.args[0]));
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
