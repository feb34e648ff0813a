// Text and bitmap set-up: TEXT and NUMBER (drawn as bitmap glyphs into the display list),
// SETFONT, SETFONT2, ROMFONT and SETBITMAP.

#include "command_handlers.h"
#include "dl_words.h"
#include "text_layout.h"

namespace evesim {

namespace {

// The mask keeps each address below kAddressSpace, so a block address taken unchecked from a
// command cannot index past that limit.
FontMetrics metricsOf(const Model::Impl& m, uint32_t block) {
    return readFontMetrics([&](uint32_t a) { return m.memory.bytes[a & (kAddressSpace - 1)]; },
                           block);
}

// The words of a string at the command's position, in the command's font.
void drawText(Model::Impl& m, uint32_t position, uint32_t fontAndOptions, const std::string& s) {
    // Bits 5 to 15 are dropped. For example, 0x0600001F is font 31 with OPT_CENTERX and
    // OPT_CENTERY.
    const uint32_t font = fontAndOptions & 31, options = fontAndOptions >> 16;
    // A zero entry stands for "no font set". Without this test the metrics would be read from
    // address 0.
    if (m.co.fonts[font] == 0) {
        m.note("CMD_" + std::string(m.co.cmd->name) + " uses font " + std::to_string(font) +
               ", which has no metrics: nothing drawn");
        return;
    }
    std::vector<uint32_t> words;
    // The int16_t casts give each half its sign, so 0xFFF6 in the low half is x = -10 and text can
    // start left of the screen or above it.
    appendTextWords(words, metricsOf(m, m.co.fonts[font]), int16_t(position & 0xFFFF),
                    int16_t(position >> 16), font, options, s, m.config.chip);
    m.appendDl(words);
}

void text(Model::Impl& m, const CommandCall& c) {
    const uint32_t options = c.args[1] >> 16;
    // On the other chips the option bit has no effect here, and the string is drawn as it stands,
    // percent signs included.
    if (m.config.chip == Chip::EVE_3 && (options & kOptFormat)) {
        const std::string shown = formatText(
            c.text, c.values, [&](uint32_t a) { return m.memory.bytes[a & (kAddressSpace - 1)]; });
        drawText(m, c.args[0], c.args[1], shown);
        return;
    }
    drawText(m, c.args[0], c.args[1], c.text);
}

void number(Model::Impl& m, const CommandCall& c) {
    // One options half-word serves twice: numberText takes the sign flag and digit count from it,
    // and drawText takes the alignment.
    drawText(m, c.args[0], c.args[1], numberText(c.args[2], c.args[1] >> 16, m.config.chip));
}

// Only the address is stored. The metrics are read again at each use, so a block filled in later
// still counts, and no bitmap handle is set up.
void setFont(Model::Impl& m, const CommandCall& c) {
    m.co.fonts[c.args[0] & 31] = c.args[1];
}

// The handle is set up for the font's cells, so that cell n is code n.
void setUpFontHandle(Model::Impl& m, uint32_t font, const FontMetrics& f, uint32_t firstCell) {
    std::vector<uint32_t> words = {dl::bitmapHandle(font)};
    // The source moves back by firstCell cells, which puts that cell on f.data. With firstCell 32,
    // stride 2 and height 16 it lies 32 * 2 * 16 = 1024 bytes before f.data.
    appendBitmapSetup(words, f.data - firstCell * f.stride * f.height, f.format, f.stride, f.height,
                      f.width, f.height, m.config.chip);
    m.appendDl(words);
}

void setFont2(Model::Impl& m, const CommandCall& c) {
    const uint32_t font = c.args[0] & 31;
    m.co.fonts[font] = c.args[1];
    setUpFontHandle(m, font, metricsOf(m, c.args[1]), c.args[2]);
}

void romFont(Model::Impl& m, const CommandCall& c) {
    const uint32_t font = c.args[0] & 31, slot = c.args[1];
    // The test comes before any change, so a refused slot leaves the font's earlier metrics and
    // handle as they were.
    if (slot < render::kFirstRomFont || slot >= render::kFirstRomFont + render::kRomFontCount) {
        m.note("CMD_ROMFONT " + std::to_string(slot) + ": the model has no such ROM font");
        return;
    }
    const uint32_t block =
        m.memory.map.romFontTable + (slot - render::kFirstRomFont) * render::kFontBlockSize;
    m.co.fonts[font] = block;
    setUpFontHandle(m, font, metricsOf(m, block), 0);
}

void setBitmap(Model::Impl& m, const CommandCall& c) {
    const uint32_t format = c.args[1] & 0xFFFF, width = c.args[1] >> 16, height = c.args[2];
    uint32_t stride = 0, rows = 0;
    bitmapLayout(format, width, height, stride, rows);
    std::vector<uint32_t> words;
    // No handle is selected here, so the words apply to whichever bitmap handle is current at this
    // point of the display list.
    appendBitmapSetup(words, c.args[0], format, stride, rows, width, height, m.config.chip);
    m.appendDl(words);
}

constexpr CommandHandler kHandlers[] = {
    {.op = Op::Text, .run = text},       {.op = Op::Number, .run = number},
    {.op = Op::SetFont, .run = setFont}, {.op = Op::SetFont2, .run = setFont2},
    {.op = Op::RomFont, .run = romFont}, {.op = Op::SetBitmap, .run = setBitmap},
};

} // namespace

std::span<const CommandHandler> textCommands() {
    return kHandlers;
}

} // namespace evesim
