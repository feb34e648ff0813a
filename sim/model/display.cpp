// The panel's picture: the renderer draws the list of the last swap from the chip's memory.

#include "model_impl.h"

namespace evesim {

namespace {

render::Generation generationOf(Chip chip) {
    switch (chip) {
    case Chip::EVE_1:
        return render::Generation::EVE_1;
    case Chip::EVE_2:
        return render::Generation::EVE_2;
    default:
        return render::Generation::EVE_3;
    }
}

} // namespace

const render::Image& Model::Impl::renderShown() {
    if (!display.renderer)
        display.renderer = std::make_unique<render::Renderer>();
    const RegisterMap& names = *reg.map;
    render::Frame frame;
    frame.generation = generationOf(config.chip);
    frame.width = memory.rd32(names.addressOr0("REG_HSIZE")) & 0xFFF;
    frame.height = memory.rd32(names.addressOr0("REG_VSIZE")) & 0xFFF;
    frame.displayList = display.shown;
    frame.memory = memory.bytes;
    frame.palette = memory.map.ramPal;
    frame.romFontTable = memory.map.romFontTable;
    frame.macro[0] = memory.rd32(names.addressOr0("REG_MACRO_0"));
    frame.macro[1] = memory.rd32(names.addressOr0("REG_MACRO_1"));
    return display.renderer->render(frame);
}

// The picture is the colour buffer in the program's coordinates: rotation, output bits,
// dithering, swizzle and clock polarity change how the panel is driven, not what it shows.
render::Image Model::Impl::picture() {
    const bool lit = power.active && !display.shown.empty() && (memory.bytes[reg.pclk] != 0);
    if (!lit) {
        const RegisterMap& names = *reg.map;
        return render::Image::black(memory.rd32(names.addressOr0("REG_HSIZE")) & 0xFFF,
                                    memory.rd32(names.addressOr0("REG_VSIZE")) & 0xFFF);
    }
    return renderShown();
}

} // namespace evesim
