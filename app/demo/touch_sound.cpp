/*
 * Turns successive readings of the touch tag register into release events by remembering the last
 * nonzero tag between calls, and starts a sound with three register writes.
 */
#include "touch_sound.h"

#include "displaysettings.h"

namespace {

struct TagState {
    uint8_t current;
    uint8_t released;
    uint8_t lastPressed;
};

// One state per operation, for the whole process.
TagState releasedTagState;
TagState tagAndPointState;

// Readings 0, 5, 7, 0, 0 return 0, 0, 0, 7, 0: the release carries the last tag touched.
uint8_t updateTag(Gpu_Hal_Context_t* phost, TagState& state) {
    const uint8_t tag = Gpu_Hal_Read8(phost, DisplaySettings::instance()["__REG_TOUCH_TAG"]);
    state.current = tag;
    state.released = 0;
    if (tag != 0) {
        if (state.lastPressed != tag)
            state.lastPressed = tag;
    } else if (state.lastPressed != 0) {
        state.released = state.lastPressed;
        // Without this reset every further untouched reading would report the same release again.
        state.lastPressed = 0;
    }
    return state.released;
}

} // namespace

uint8_t Touch_GetReleasedTag(Gpu_Hal_Context_t* phost) {
    return updateTag(phost, releasedTagState);
}

uint8_t Touch_GetTagAndPoint(Gpu_Hal_Context_t* phost, uint8_t* tag, int16_t* x, int16_t* y) {
    const uint8_t released = updateTag(phost, tagAndPointState);
    *tag = tagAndPointState.current;
    // Read separately after the tag, so a moving finger can give a point slightly newer than the
    // tag.
    const uint32_t xy = Gpu_Hal_Read32(phost, DisplaySettings::instance()["__REG_TOUCH_SCREEN_XY"]);
    *x = int16_t(xy >> 16);
    *y = int16_t(xy & 0xFFFF);
    return released;
}

void Sound_Play(Gpu_Hal_Context_t* phost, uint8_t effect, uint8_t volume, uint8_t note) {
    DisplaySettings& ds = DisplaySettings::instance();
    Gpu_Hal_Write8(phost, ds["__REG_VOL_SOUND"], volume);
    // Note in the high byte, effect in the low: note 0x3C with effect 0x41 gives 0x3C41.
    Gpu_Hal_Write16(phost, ds["__REG_SOUND"], uint32_t(note) << 8 | effect);
    // Written last, so that the sound starts with its volume and note already set.
    Gpu_Hal_Write8(phost, ds["__REG_PLAY"], 1);
}
