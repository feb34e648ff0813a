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
    const Frame program = this->frame();
    frame.width = uint32_t(program.w);
    frame.height = uint32_t(program.h);
    frame.displayList = display.shown;
    frame.memory = memory.bytes;
    frame.palette = memory.map.ramPal;
    frame.romFontTable = memory.map.romFontTable;
    frame.macro[0] = memory.rd32(names.addressOr0("REG_MACRO_0"));
    frame.macro[1] = memory.rd32(names.addressOr0("REG_MACRO_1"));
    return display.renderer->render(frame);
}

// The picture is the colour buffer in the program's coordinates: rotation, output bits,
// dithering, swizzle and clock polarity change how the panel is driven, not what it shows. A
// portrait rotation turns the frame itself, as the viewer of a panel mounted that way sees it.
render::Image Model::Impl::picture() {
    const bool lit = power.active && !display.shown.empty() && (memory.bytes[reg.pclk] != 0);
    if (!lit) {
        const Frame program = frame();
        return render::Image::black(uint32_t(program.w), uint32_t(program.h));
    }
    return renderShown();
}

} // namespace evesim
