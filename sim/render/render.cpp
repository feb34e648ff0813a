// The display-list interpreter: graphics state, handles, control flow. Drawing is in raster.cpp
// and bitmap.cpp.

#include "render_impl.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace evesim::render {

namespace {

// `count` copies of the `size` bytes of `pattern`: doubling copies of what is written up to a
// few kilobytes, then copies of that block, which stays in the cache while the rest is written.
void repeatPattern(uint8_t* to, const uint8_t* pattern, size_t size, size_t count) {
    const size_t total = size * count;
    if (total == 0)
        return;
    // The block is a whole number of patterns, so that later copies keep the phase: size 3 gives
    // 1365 * 3 = 4095 bytes, size 4 gives 4096.
    const size_t block = std::min(total, size * (4096 / size));
    std::memcpy(to, pattern, size);
    for (size_t done = size; done < block; done *= 2)
        std::memcpy(to + done, to, std::min(done, block - done));
    for (size_t done = block; done < total; done += block)
        std::memcpy(to + done, to, std::min(block, total - done));
}

// RGBA to RGB, eight pixels (four words in, three out) at a time, then four.
void toRgb(const uint8_t* from, uint8_t* to, size_t pixels) {
    size_t i = 0;
    // The shifts below rely on the first byte in memory being the lowest of the word; on another
    // byte order the plain loop at the end does all the work.
    if constexpr (std::endian::native == std::endian::little) {
        auto load = [](const uint8_t* p) { // two pixels, squeezed into the low six bytes
            uint64_t x;
            std::memcpy(&x, p, 8);
            return (x & 0xFFFFFF) | ((x >> 8) & 0xFFFFFF000000ull);
        };
        auto store = [](uint8_t* p, uint64_t x) { std::memcpy(p, &x, 8); };
        for (; i + 8 <= pixels; i += 8, from += 32, to += 24) {
            const uint64_t a = load(from), b = load(from + 8), c = load(from + 16),
                           d = load(from + 24);
            // Each of a, b, c and d holds six bytes. The first word takes a and two bytes of b,
            // the second four of b and four of c, the third two of c and all of d: 24 bytes with
            // no gap.
            store(to, a | b << 48);
            store(to + 8, b >> 16 | c << 32);
            store(to + 16, c >> 32 | d << 16);
        }
        for (; i + 4 <= pixels; i += 4, from += 16, to += 12) {
            uint64_t x, y;
            std::memcpy(&x, from, 8);
            std::memcpy(&y, from + 8, 8);
            const uint64_t first = (x & 0xFFFFFF) | ((x >> 8) & 0xFFFFFF000000ull) | y << 48;
            const uint32_t second = uint32_t((y >> 16) & 0xFF) | uint32_t((y >> 32) & 0xFFFFFF)
                                                                     << 8;
            std::memcpy(to, &first, 8);
            std::memcpy(to + 8, &second, 4);
        }
    }
    for (; i < pixels; ++i, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
}

// Writes the bits of `value` that `mask` selects into `n` bytes, a word at a time.
void maskedFill(uint8_t* p, uint8_t value, uint8_t mask, size_t n) {
    if (mask == 0xFF) {
        std::memset(p, value, n);
        return;
    }
    constexpr uint64_t kEach = 0x0101010101010101ull;
    // Multiplying by kEach puts the byte into all eight places. With value 0x35 and mask 0x0F, an
    // old 0xA0 becomes 0xA5.
    const uint64_t keep = uint8_t(~mask) * kEach, set = uint8_t(value & mask) * kEach;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        w = (w & keep) | set;
        std::memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i)
        p[i] = uint8_t((p[i] & ~mask) | (value & mask));
}

// A list that never reaches DISPLAY (a JUMP onto itself) ends after this many instructions,
// where the chip would simply run out of time for the frame.
constexpr uint32_t kInstructionLimit = 2048 * 16;
constexpr uint32_t kListWords = 2048;

bool isEve1(Generation g) {
    return g == Generation::EVE_1;
}

// The largest drawn size and layout height: 0 stands for it.
uint32_t sizeOrMax(uint32_t value, Generation g) {
    return value ? value : (isEve1(g) ? 512 : 2048);
}

} // namespace

Image Image::black(uint32_t width, uint32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t(width) * height * 3, 0);
    image.tag.assign(size_t(width) * height, 0);
    return image;
}

Renderer::Renderer() : d(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

const Image& Renderer::render(const Frame& frame) {
    // The frame is copied, but its spans still point to the caller's list and memory, which must
    // stay alive during the call. The returned picture is the one inside Impl, which the next run
    // overwrites.
    d->frame = frame;
    d->run();
    return d->image;
}

Image renderFrame(const Frame& frame) {
    Renderer renderer;
    return renderer.render(frame);
}

void Renderer::Impl::loadRomHandles() {
    for (uint32_t i = 0; i < kRomFontCount; ++i) {
        Handle h;
        if (frame.romFontTable) {
            // 64-bit arithmetic keeps a table address near the top of the 32-bit range from
            // wrapping round. The five words follow the 128 widths, so they start at 128 and end
            // at 148, the block's size.
            const uint64_t block = uint64_t(frame.romFontTable) + i * kFontBlockSize;
            h.format = mem32(block + 128);
            h.stride = mem32(block + 132);
            h.width = mem32(block + 136);
            h.height = h.layoutHeight = mem32(block + 140);
            h.source = mem32(block + 144);
        }
        romHandles[i] = h;
    }
}

// Buffers are resized but not cleared, so they can hold bytes of the previous frame. The uniform
// flags stand in for clearing: while one is set, the single value is the buffer's content and the
// bytes mean nothing.
void Renderer::Impl::reset() {
    width = int32_t(std::min<uint32_t>(frame.width, 4095));
    height = int32_t(std::min<uint32_t>(frame.height, 4095));
    const size_t pixels = size_t(width) * size_t(height);
    color.resize(pixels * 4);
    stencil.resize(pixels);
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.tag.resize(pixels);
    image.rgb.resize(pixels * 3);
    colorUniform = stencilUniform = tagUniform = true;
    ++frameSerial;
    std::memset(uniformColor, 0, 4);
    uniformStencil = uniformTag = 0;
    ctx = Context{};
    if (isEve1(frame.generation))
        ctx.scissorW = ctx.scissorH = 512;
    savedCount = 0;
    handles.fill(Handle{});
    // The ROM handles go in after the fill, at 16 to 31. A display list can redefine them for its
    // own frame, and the next reset brings them back.
    loadRomHandles();
    std::copy(romHandles.begin(), romHandles.end(), handles.begin() + kFirstRomFont);
    primitive = NoPrimitive;
    havePending = false;
}

void Renderer::Impl::run() {
    reset();
    std::array<uint32_t, 4> stack{};
    uint32_t depth = 0, pc = 0;
    bool done = false;
    // Three things end the list: DISPLAY, the instruction limit, and a pc past the end, which a
    // jump can cause too. The picture drawn so far is delivered in each case.
    for (uint32_t steps = 0; !done && steps < kInstructionLimit; ++steps) {
        if (pc >= std::min<size_t>(kListWords, frame.displayList.size()))
            break;
        // pc is already past this word when it executes, so CALL can save it as the return address
        // and JUMP can overwrite it.
        const uint32_t word = frame.displayList[pc++];
        execute(word, pc, stack, depth, done);
    }
    const size_t pixels = size_t(width) * size_t(height);
    if (colorUniform)
        repeatPattern(image.rgb.data(), uniformColor, 3, pixels);
    else
        toRgb(color.data(), image.rgb.data(), pixels);
    if (tagUniform)
        std::memset(image.tag.data(), uniformTag, pixels);
}

// The three fill functions turn a uniform value into real bytes and drop the flag. This has to
// happen before a partial write, or the rest of the buffer would show stale bytes.
void Renderer::Impl::fillColor() {
    repeatPattern(color.data(), uniformColor, 4, size_t(width) * size_t(height));
    colorUniform = false;
}

void Renderer::Impl::fillStencil() {
    std::memset(stencil.data(), uniformStencil, stencil.size());
    stencilUniform = false;
}

void Renderer::Impl::fillTag() {
    std::memset(image.tag.data(), uniformTag, image.tag.size());
    tagUniform = false;
}

// Decodes one word: the top two bits select the vertex forms, and when they are 0 the top byte is
// the opcode. pc, stack, depth and done belong to run() and are changed here for control flow.
void Renderer::Impl::execute(uint32_t word, uint32_t& pc, std::array<uint32_t, 4>& stack,
                             uint32_t& depth, bool& done) {
    const Generation g = frame.generation;
    switch (word >> 30) {
    case 1: { // VERTEX2F
        const int32_t x = dl::signExtend(word >> 15, 15), y = dl::signExtend(word, 15);
        // f counts fraction bits, and the shift brings the value to sixteenths: with format 2, x =
        // 10 is 2.5 pixels and becomes 40. Formats above 4 act as 4, which keeps the shift count
        // from going negative.
        const uint32_t f = isEve1(g) ? 4 : std::min<uint32_t>(ctx.vertexFormat, 4);
        vertex((x << (4 - f)) + ctx.translateX, (y << (4 - f)) + ctx.translateY, ctx.handle,
               ctx.cell);
        return;
    }
    case 2: // VERTEX2II
        vertex(int32_t((word >> 21) & 0x1FF) * 16 + ctx.translateX,
               int32_t((word >> 12) & 0x1FF) * 16 + ctx.translateY, (word >> 7) & 0x1F,
               word & 0x7F);
        return;
    case 3:
        return; // no such instruction
    default:
        break;
    }
    const uint32_t opcode = word >> 24;
    if ((isEve1(g) && opcode >= dl::kEve1OpcodeEnd) ||
        (g == Generation::EVE_2 && opcode >= dl::kEve2OpcodeEnd))
        return; // the generation has no such instruction
    switch (opcode) {
    case dl::DISPLAY:
        done = true;
        return;
    case dl::CALL:
    case dl::JUMP:
        if (opcode == dl::CALL) {
            if (depth == stack.size())
                return; // the call stack is full: the call is dropped
            stack[depth++] = pc;
        }
        pc = word & 0xFFFF;
        return;
    case dl::RETURN:
        if (depth)
            pc = stack[--depth];
        return;
    case dl::MACRO: {
        const uint32_t m = frame.macro[word & 1];
        // A macro that holds MACRO is dropped, so the recursion goes one level deep. A jump or
        // call in a macro works on the list's own pc.
        if ((m >> 24) != dl::MACRO || (m >> 30) != 0)
            execute(m, pc, stack, depth, done);
        return;
    }
    case dl::CLEAR:
        clear(word);
        return;
    default:
        state(opcode, word);
    }
}

void Renderer::Impl::state(uint32_t opcode, uint32_t word) {
    const bool eve1 = isEve1(frame.generation);
    auto rgb = [&](uint8_t* out) {
        out[0] = uint8_t(word >> 16);
        out[1] = uint8_t(word >> 8);
        out[2] = uint8_t(word);
    };
    switch (opcode) {
    case dl::CLEAR_COLOR_RGB:
        rgb(ctx.clearColor);
        break;
    case dl::TAG:
        ctx.tag = uint8_t(word);
        break;
    case dl::COLOR_RGB:
        rgb(ctx.color);
        break;
    case dl::BITMAP_HANDLE:
        ctx.handle = word & 0x1F;
        break;
    case dl::CELL:
        ctx.cell = word & 0x7F;
        break;
    case dl::ALPHA_FUNC:
        ctx.alphaFunc = (word >> 8) & 7;
        ctx.alphaRef = uint8_t(word);
        break;
    case dl::STENCIL_FUNC:
        ctx.stencilFunc = (word >> 16) & 7;
        ctx.stencilRef = uint8_t(word >> 8);
        ctx.stencilMask = uint8_t(word);
        break;
    case dl::BLEND_FUNC:
        ctx.blendSrc = (word >> 3) & 7;
        ctx.blendDst = word & 7;
        break;
    case dl::STENCIL_OP:
        ctx.stencilFail = (word >> 3) & 7;
        ctx.stencilPass = word & 7;
        break;
    case dl::POINT_SIZE:
        ctx.pointSize = word & 0x1FFF;
        break;
    case dl::LINE_WIDTH:
        ctx.lineWidth = word & 0xFFF;
        break;
    case dl::CLEAR_COLOR_A:
        ctx.clearColor[3] = uint8_t(word);
        break;
    case dl::COLOR_A:
        ctx.color[3] = uint8_t(word);
        break;
    case dl::CLEAR_STENCIL:
        ctx.clearStencil = uint8_t(word);
        break;
    case dl::CLEAR_TAG:
        ctx.clearTag = uint8_t(word);
        break;
    case dl::STENCIL_MASK:
        ctx.stencilWrite = uint8_t(word);
        break;
    case dl::TAG_MASK:
        ctx.tagMask = word & 1;
        break;
    case dl::SCISSOR_XY:
        ctx.scissorX = int32_t(eve1 ? (word >> 9) & 0x1FF : (word >> 11) & 0x7FF);
        ctx.scissorY = int32_t(eve1 ? word & 0x1FF : word & 0x7FF);
        break;
    case dl::SCISSOR_SIZE:
        ctx.scissorW = int32_t(eve1 ? (word >> 10) & 0x3FF : (word >> 12) & 0xFFF);
        ctx.scissorH = int32_t(eve1 ? word & 0x3FF : word & 0xFFF);
        break;
    case dl::BEGIN:
        primitive = Primitive(word & 0xF);
        // Dropping the pending vertex keeps a line or strip from joining one of an earlier BEGIN.
        havePending = false;
        break;
    case dl::COLOR_MASK:
        ctx.colorMask = word & 0xF;
        break;
    case dl::END:
        primitive = NoPrimitive;
        havePending = false;
        break;
    case dl::SAVE_CONTEXT:
        // A save on a full stack and a restore on an empty one do nothing. The primitive and the
        // pending vertex are outside the context, so neither is restored.
        if (savedCount < saved.size())
            saved[savedCount++] = ctx;
        break;
    case dl::RESTORE_CONTEXT:
        if (savedCount)
            ctx = saved[--savedCount];
        break;
    case dl::VERTEX_FORMAT:
        ctx.vertexFormat = word & 7;
        break;
    case dl::PALETTE_SOURCE:
        ctx.paletteSource = word & 0x3FFFFF;
        break;
    case dl::VERTEX_TRANSLATE_X:
        ctx.translateX = dl::signExtend(word, 17);
        break;
    case dl::VERTEX_TRANSLATE_Y:
        ctx.translateY = dl::signExtend(word, 17);
        break;
    default:
        bitmapState(opcode, word);
    }
}

void Renderer::Impl::bitmapState(uint32_t opcode, uint32_t word) {
    const Generation g = frame.generation;
    // Source, layout and size go to the handle chosen by BITMAP_HANDLE. Handles are not part of
    // the saved context, so RESTORE_CONTEXT brings back the choice but not these settings.
    Handle& h = handles[ctx.handle];
    switch (opcode) {
    case dl::BITMAP_SOURCE:
        if (g == Generation::EVE_3 && (word & 0x800000)) {
            h.flash = true;
            h.source = word & 0x7FFFFF;
        } else {
            h.flash = false;
            h.source = word & (isEve1(g) ? 0xFFFFF : 0x3FFFFF);
        }
        break;
    case dl::BITMAP_LAYOUT:
        h.format = (word >> 19) & 0x1F;
        h.stride = (word >> 9) & 0x3FF;
        h.layoutHeight = sizeOrMax(word & 0x1FF, g);
        break;
    case dl::BITMAP_LAYOUT_H:
        // Adds bits 10 and 11 to the stride, and below bits 9 and 10 to the height. BITMAP_LAYOUT
        // overwrites the whole fields, so it has to come first: a stride of 1600 is 576 there and
        // 1 here, 576 + 1024.
        h.stride = (h.stride & 0x3FF) | ((word >> 2) & 3) << 10;
        h.layoutHeight = sizeOrMax((h.layoutHeight & 0x1FF) | (word & 3) << 9, g);
        break;
    case dl::BITMAP_SIZE:
        h.bilinear = (word >> 20) & 1;
        h.repeatX = (word >> 19) & 1;
        h.repeatY = (word >> 18) & 1;
        h.width = sizeOrMax((word >> 9) & 0x1FF, g);
        h.height = sizeOrMax(word & 0x1FF, g);
        break;
    case dl::BITMAP_SIZE_H:
        // A width of 800 is sent as 288 and then 1: 288 | 1 << 9 = 800. A low part of 0 was stored
        // as 512 or 2048, whose low nine bits are 0, so it still combines correctly.
        h.width = sizeOrMax((h.width & 0x1FF) | ((word >> 2) & 3) << 9, g);
        h.height = sizeOrMax((h.height & 0x1FF) | (word & 3) << 9, g);
        break;
    case dl::BITMAP_EXT_FORMAT:
        h.extFormat = word & 0xFFFF;
        break;
    case dl::BITMAP_SWIZZLE:
        h.swizzle[0] = (word >> 9) & 7;
        h.swizzle[1] = (word >> 6) & 7;
        h.swizzle[2] = (word >> 3) & 7;
        h.swizzle[3] = word & 7;
        break;
    case dl::BITMAP_TRANSFORM_A:
    case dl::BITMAP_TRANSFORM_B:
    case dl::BITMAP_TRANSFORM_D:
    case dl::BITMAP_TRANSFORM_E: {
        // A, B, D, E: signed 8.8, or 1.15 when EVE_3's precision bit is set.
        const int64_t v = dl::signExtend(word, 17);
        const bool fine = g == Generation::EVE_3 && (word >> 17) & 1;
        // Both precisions end up with 15 fraction bits: 256, which is 1.0 in 8.8, becomes 32768.
        // The opcode's distance from A is the index, A to F being consecutive.
        ctx.transform[opcode - dl::BITMAP_TRANSFORM_A] = fine ? v : v * 128;
        break;
    }
    case dl::BITMAP_TRANSFORM_C:
    case dl::BITMAP_TRANSFORM_F:
        // C and F are the offsets, signed with 8 fraction bits, and are stored at that scale, 7
        // bits fewer than the four factors.
        ctx.transform[opcode - dl::BITMAP_TRANSFORM_A] = dl::signExtend(word, 24);
        break;
    default:
        break; // NOP, INT_FRR and unknown codes
    }
}

Clip Renderer::Impl::clip() const {
    // The scissor cut to the panel. With x = 500 and a width of 100 on a panel 480 wide, x0 is 500
    // and x1 is 480: an empty box, over which the pixel loops do nothing.
    Clip c{std::max(0, ctx.scissorX), std::max(0, ctx.scissorY),
           std::min(width, ctx.scissorX + ctx.scissorW),
           std::min(height, ctx.scissorY + ctx.scissorH)};
    return c;
}

void Renderer::Impl::clear(uint32_t word) {
    const Clip c = clip();
    if (c.empty())
        return;
    bool colour = word & 4, sten = word & 2, tags = word & 1;
    // The whole panel: a uniform buffer stays uniform.
    if (c.x0 == 0 && c.y0 == 0 && c.x1 == width && c.y1 == height) {
        // The colour mask still applies channel by channel, from bit 3 for red down to bit 0 for
        // alpha. A request handled here is switched off, so that the row loop below skips it.
        if (colour && colorUniform) {
            for (int k = 0; k < 4; ++k)
                if (ctx.colorMask & (8 >> k))
                    uniformColor[k] = ctx.clearColor[k];
            colour = false;
        }
        if (sten && stencilUniform) {
            uniformStencil = uint8_t((uniformStencil & ~ctx.stencilWrite) |
                                     (ctx.clearStencil & ctx.stencilWrite));
            sten = false;
        }
        if (tags && tagUniform) {
            uniformTag = ctx.clearTag;
            tags = false;
        }
    }
    // A clear of part of the panel needs real bytes around it, so a buffer that is still uniform
    // is expanded first.
    if (colour && colorUniform)
        fillColor();
    if (sten && stencilUniform)
        fillStencil();
    if (tags && tagUniform)
        fillTag();
    const size_t n = size_t(c.x1 - c.x0);
    for (int32_t y = c.y0; y < c.y1; ++y) {
        const size_t first = size_t(y) * size_t(width) + size_t(c.x0);
        if (colour && ctx.colorMask == 0xF) {
            uint8_t* p = &color[4 * first];
            std::memcpy(p, ctx.clearColor, 4);
            for (size_t done = 1; done < n; done *= 2) // doubling copies of the first pixel
                std::memcpy(p + 4 * done, p, 4 * std::min(done, n - done));
        } else if (colour) {
            uint8_t* p = &color[4 * first];
            for (size_t i = 0; i < n; ++i, p += 4)
                for (int k = 0; k < 4; ++k)
                    if (ctx.colorMask & (8 >> k))
                        p[k] = ctx.clearColor[k];
        }
        if (sten)
            maskedFill(&stencil[first], ctx.clearStencil, ctx.stencilWrite, n);
        if (tags)
            std::memset(&image.tag[first], ctx.clearTag, n);
    }
}

// Shapes are drawn when their last vertex arrives, so colour, width and scissor are those in force
// at that moment, not at the first vertex. The pending position already has its translation, as
// execute() adds it.
void Renderer::Impl::vertex(int32_t x16, int32_t y16, uint32_t handle, uint32_t cell) {
    materialize();
    switch (primitive) {
    case BITMAPS:
        bitmap(x16, y16, handle, cell);
        return;
    case POINTS:
        point(x16, y16);
        return;
    case LINES:
    case RECTS:
        if (!havePending) {
            havePending = true;
            pendingX = x16;
            pendingY = y16;
            return;
        }
        havePending = false;
        if (primitive == LINES)
            line(pendingX, pendingY, x16, y16);
        else
            rect(pendingX, pendingY, x16, y16);
        return;
    case LINE_STRIP:
    case EDGE_STRIP_R:
    case EDGE_STRIP_L:
    case EDGE_STRIP_A:
    case EDGE_STRIP_B:
        // A strip keeps its last vertex pending: the end of one segment is the start of the next,
        // and n vertices give n - 1 segments.
        if (havePending) {
            if (primitive == LINE_STRIP)
                line(pendingX, pendingY, x16, y16);
            else
                edge(pendingX, pendingY, x16, y16);
        }
        havePending = true;
        pendingX = x16;
        pendingY = y16;
        return;
    default: // none, or a code that draws nothing
        return;
    }
}

} // namespace evesim::render
