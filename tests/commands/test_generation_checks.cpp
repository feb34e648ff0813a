// Operations a generation lacks stop the program with their own check's report: the expression,
// the source and the operation's signature. The generations are chosen so that a lookup made
// before the check would fail first with the store's "false" report instead (the names are not
// in the tables loaded), which shows that the check comes before anything is looked up or staged.
// Nothing here reaches the controller: every call stops at its check.

#include "CoPro_Cmds.h"
#include "Gpu.h"
#include "displaysettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Call = void (*)(Gpu_Hal_Context_t*);

// The escaped quotes belong to the text, because the report shows the checked condition as it is
// spelled in the source. The match is character by character, so rewording the message in a check
// breaks each row here that uses this constant.
constexpr const char* eve2or3 = "!EVE1 && \"this function is worked only on EVE2 or EVE3\"";
// On EVE_1 and EVE_2 alike this condition is false, so a row using it may set either generation,
// as the two Nop rows do.
constexpr const char* eve3 = "EVE3 && \"This function worked only on EVE3 device\"";
// Paths are matched as part of the report, with a colon added behind them. A longer path in front,
// as in "/src/eve_layer/CoPro_Cmds.cpp:120:", still matches, and the number after the colon is
// left out of the comparison so that edits to the source do not break the tests.
constexpr const char* commands = "eve_layer/CoPro_Cmds.cpp";
constexpr const char* displayList = "eve_layer/Gpu.cpp";

// The rows fill this aggregate by position, so changing the order of the fields changes the
// meaning of each table below. The one field with a default stands last, which lets the command
// rows leave it out.
struct CheckCase {
    // Becomes the last part of the test's name, so googletest accepts only letters, digits and
    // underscores here, and no label may occur twice within one table. INT_FRR appears for two
    // generations and therefore needs the second label INT_FRR_OnEve1.
    const char* label;
    ChipGeneration generation;
    // A plain function pointer, so the lambdas in the tables cannot capture anything. Their auto
    // parameter is deduced as Gpu_Hal_Context_t* in the conversion, and calls that need no context
    // leave the parameter unnamed. Results such as that of Get_GpuClock are dropped.
    Call call;
    // The whole signature as the compiler spells it, return type included and with the asterisk
    // joined to the type. Changing a parameter type of an operation means changing its row too,
    // even though the lambda may still compile.
    const char* function;
    // One of the shared constants for the coprocessor commands, or a text of its own for each
    // display-list instruction, whose message names the instruction.
    const char* expression;
    // The display-list rows override this with a sixth value; a row that forgets it would look for
    // its report under the commands' path and fail.
    const char* source = commands;
};

// Googletest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of CheckCase. Without it a failing case would be described by the raw bytes of the struct
// instead of its label.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

// The fixture has no setup of its own and opens no controller, so a case depends on just its row
// and the generation set at the start of the test body.
class GenerationCheck : public testing::TestWithParam<CheckCase> {};

// Runs once for each row of the three tables instantiated below.
TEST_P(GenerationCheck, StopsWithItsOwnReport) {
    const CheckCase& c = GetParam();
    // The store is a singleton, so the generation stays set after the test ends. Each case
    // therefore sets its own before the call and relies on nothing left by an earlier one. It is
    // set ahead of the death test so that the child process sees it as well.
    DisplaySettings::instance().setChipGeneration(c.generation);
    // For SetScratch this gives: void Gpu_CoCmd_SetScratch(Gpu_Hal_Context_t*, uint32_t):
    // Assertion `!EVE1 && "this function is worked only on EVE2 or EVE3"' failed. The opening
    // backtick and the closing apostrophe are the form glibc's assert prints, and have to differ.
    const std::string report =
        std::string(c.function) + ": Assertion `" + c.expression + "' failed.";
    // The statement runs in a child process, so the abort ends the child and the remaining cases
    // still run. The case fails if the call returns, and also if the child dies with another
    // report. HasSubstr compares literally; given as a regular expression, the parentheses,
    // asterisks and bars of a signature or condition would be read as operators. The context is
    // only zero-initialised, which is enough because the check comes before any use of it.
    EXPECT_DEATH(
        {
            Gpu_Hal_Context_t host{};
            c.call(&host);
        },
        testing::AllOf(testing::HasSubstr(std::string(c.source) + ":"),
                       testing::HasSubstr(report)));
}

// Passed to each instantiation as the name generator. The first row then runs as
// Eve2Commands/GenerationCheck.StopsWithItsOwnReport/SetBitmap; without a generator the last part
// would be the row's index and would shift whenever a row is inserted.
std::string label(const testing::TestParamInfo<CheckCase>& info) {
    return info.param.label;
}

// Has static storage because the captureless lambdas could not reach a local array. The rows that
// pass it give a length of 4, well inside its 256 bytes, and its contents play no part since those
// calls stop at their check.
uint8_t buffer[256];

// EVE_2 and EVE_3 commands, refused on EVE_1.
const CheckCase laterOnEve1[] = {
    {"SetBitmap", EVE_1, [](auto h) { Gpu_CoCmd_SetBitmap(h, 0, 0, 0, 0); },
     "void Gpu_CoCmd_SetBitmap(Gpu_Hal_Context_t*, uint32_t, uint16_t, uint16_t, uint16_t)",
     eve2or3},
    {"SetScratch", EVE_1, [](auto h) { Gpu_CoCmd_SetScratch(h, 0); },
     "void Gpu_CoCmd_SetScratch(Gpu_Hal_Context_t*, uint32_t)", eve2or3},
    {"VideoStart", EVE_1, [](auto h) { Gpu_CoCmd_VideoStart(h); },
     "void Gpu_CoCmd_VideoStart(Gpu_Hal_Context_t*)", eve2or3},
    {"SetBase", EVE_1, [](auto h) { Gpu_CoCmd_SetBase(h, 0); },
     "void Gpu_CoCmd_SetBase(Gpu_Hal_Context_t*, uint32_t)", eve2or3},
    {"VideoFrame", EVE_1, [](auto h) { Gpu_CoCmd_VideoFrame(h, 0, 0); },
     "void Gpu_CoCmd_VideoFrame(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve2or3},
    {"RomFont", EVE_1, [](auto h) { Gpu_CoCmd_RomFont(h, 0, 0); },
     "void Gpu_CoCmd_RomFont(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve2or3},
    {"PlayVideo", EVE_1, [](auto h) { Gpu_CoCmd_PlayVideo(h, 0); },
     "void Gpu_CoCmd_PlayVideo(Gpu_Hal_Context_t*, uint32_t)", eve2or3},
    {"Sync", EVE_1, [](auto h) { Gpu_CoCmd_Sync(h); }, "void Gpu_CoCmd_Sync(Gpu_Hal_Context_t*)",
     eve2or3},
    {"Int_RAMShared", EVE_1, [](auto h) { Gpu_CoCmd_Int_RAMShared(h, 0); },
     "void Gpu_CoCmd_Int_RAMShared(Gpu_Hal_Context_t*, uint32_t)", eve2or3},
    {"Int_SWLoadImage", EVE_1, [](auto h) { Gpu_CoCmd_Int_SWLoadImage(h, 0, 0); },
     "void Gpu_CoCmd_Int_SWLoadImage(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve2or3},
    {"MediaFifo", EVE_1, [](auto h) { Gpu_CoCmd_MediaFifo(h, 0, 0); },
     "void Gpu_CoCmd_MediaFifo(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve2or3},
    {"Snapshot2", EVE_1, [](auto h) { Gpu_CoCmd_Snapshot2(h, 0, 0, 0, 0, 0, 0); },
     "void Gpu_CoCmd_Snapshot2(Gpu_Hal_Context_t*, uint32_t, uint32_t, int16_t, int16_t, "
     "int16_t, int16_t)",
     eve2or3},
    {"SetFont2", EVE_1, [](auto h) { Gpu_CoCmd_SetFont2(h, 0, 0, 0); },
     "void Gpu_CoCmd_SetFont2(Gpu_Hal_Context_t*, uint32_t, uint32_t, uint32_t)", eve2or3},
    {"SetRotate", EVE_1, [](auto h) { Gpu_CoCmd_SetRotate(h, 0); },
     "void Gpu_CoCmd_SetRotate(Gpu_Hal_Context_t*, uint32_t)", eve2or3},
    {"Set_GpuClock", EVE_1, [](auto h) { Set_GpuClock(h); },
     "void Set_GpuClock(Gpu_Hal_Context_t*)", eve2or3},
    {"Get_GpuClock", EVE_1, [](auto h) { Get_GpuClock(h); },
     "uint32_t Get_GpuClock(Gpu_Hal_Context_t*)", eve2or3},
    // An EVE_3 command on EVE_1 fails its own check, not the EVE_2 one.
    {"NopOnEve1", EVE_1, [](auto h) { Gpu_CoCmd_Nop(h); }, "void Gpu_CoCmd_Nop(Gpu_Hal_Context_t*)",
     eve3},
};
// Setting EVE_1 makes the condition "!EVE1" false, which is what stops these calls. A new command
// that exists from EVE_2 on belongs in this table, with eve2or3 as its expression.
INSTANTIATE_TEST_SUITE_P(Eve2Commands, GenerationCheck, testing::ValuesIn(laterOnEve1), label);

// EVE_3 commands and operations, refused on EVE_2.
const CheckCase eve3OnEve2[] = {
    {"VideoStartF", EVE_2, [](auto h) { Gpu_CoCmd_VideoStartF(h); },
     "void Gpu_CoCmd_VideoStartF(Gpu_Hal_Context_t*)", eve3},
    {"FillWidth", EVE_2, [](auto h) { Gpu_CoCmd_FillWidth(h, 0); },
     "void Gpu_CoCmd_FillWidth(Gpu_Hal_Context_t*, uint32_t)", eve3},
    {"Nop", EVE_2, [](auto h) { Gpu_CoCmd_Nop(h); }, "void Gpu_CoCmd_Nop(Gpu_Hal_Context_t*)",
     eve3},
    // "__CMD_GETPOINT" has a code on EVE_2; the command is still refused there.
    {"GetPoint", EVE_2, [](auto h) { Gpu_CoCmd_GetPoint(h, 0, 0, 0, 0); },
     "void Gpu_CoCmd_GetPoint(Gpu_Hal_Context_t*, int16_t, int16_t, uint32_t, uint32_t)", eve3},
    {"Inflate2", EVE_2, [](auto h) { Gpu_CoCmd_Inflate2(h, 0, 0); },
     "void Gpu_CoCmd_Inflate2(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve3},
    {"RotateAround", EVE_2, [](auto h) { Gpu_CoCmd_RotateAround(h, 0, 0, 0, 0); },
     "void Gpu_CoCmd_RotateAround(Gpu_Hal_Context_t*, int32_t, int32_t, int32_t, int32_t)", eve3},
    {"FlashErase", EVE_2, [](auto h) { Gpu_CoCmd_FlashErase(h); },
     "void Gpu_CoCmd_FlashErase(Gpu_Hal_Context_t*)", eve3},
    {"FlashWriteExt", EVE_2, [](auto h) { Gpu_CoCmd_FlashWriteExt(h, 0, 4, buffer); },
     "void Gpu_CoCmd_FlashWriteExt(Gpu_Hal_Context_t*, uint32_t, uint32_t, uint8_t*)", eve3},
    {"FlashWrite", EVE_2, [](auto h) { Gpu_CoCmd_FlashWrite(h, 0, 0); },
     "void Gpu_CoCmd_FlashWrite(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve3},
    {"FlashUpdate", EVE_2, [](auto h) { Gpu_CoCmd_FlashUpdate(h, 0, 0, 0); },
     "void Gpu_CoCmd_FlashUpdate(Gpu_Hal_Context_t*, uint32_t, uint32_t, uint32_t)", eve3},
    {"FlashRead", EVE_2, [](auto h) { Gpu_CoCmd_FlashRead(h, 0, 0, 0); },
     "void Gpu_CoCmd_FlashRead(Gpu_Hal_Context_t*, uint32_t, uint32_t, uint32_t)", eve3},
    {"FlashSource", EVE_2, [](auto h) { Gpu_CoCmd_FlashSource(h, 0); },
     "void Gpu_CoCmd_FlashSource(Gpu_Hal_Context_t*, uint32_t)", eve3},
    {"FlashSpiTx", EVE_2, [](auto h) { Gpu_CoCmd_FlashSpiTx(h, 0); },
     "void Gpu_CoCmd_FlashSpiTx(Gpu_Hal_Context_t*, uint32_t)", eve3},
    {"FlashFast", EVE_2, [](auto h) { Gpu_CoCmd_FlashFast(h, 0); },
     "void Gpu_CoCmd_FlashFast(Gpu_Hal_Context_t*, uint32_t)", eve3},
    {"FlashSpiRx", EVE_2, [](auto h) { Gpu_CoCmd_FlashSpiRx(h, 0, 0); },
     "void Gpu_CoCmd_FlashSpiRx(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve3},
    {"FlashAttach", EVE_2, [](auto h) { Gpu_CoCmd_FlashAttach(h); },
     "void Gpu_CoCmd_FlashAttach(Gpu_Hal_Context_t*)", eve3},
    {"FlashDetach", EVE_2, [](auto h) { Gpu_CoCmd_FlashDetach(h); },
     "void Gpu_CoCmd_FlashDetach(Gpu_Hal_Context_t*)", eve3},
    {"FlashSpiDesel", EVE_2, [](auto h) { Gpu_CoCmd_FlashSpiDesel(h); },
     "void Gpu_CoCmd_FlashSpiDesel(Gpu_Hal_Context_t*)", eve3},
    {"ClearCache", EVE_2, [](auto h) { Gpu_CoCmd_ClearCache(h); },
     "void Gpu_CoCmd_ClearCache(Gpu_Hal_Context_t*)", eve3},
    // "__CMD_INT_RAMSHARED" has a code on EVE_2; this variant is still refused there.
    {"Int_RamShared", EVE_2, [](auto h) { Gpu_CoCmd_Int_RamShared(h, 0); },
     "void Gpu_CoCmd_Int_RamShared(Gpu_Hal_Context_t*, uint32_t)", eve3},
    {"Sha1", EVE_2, [](auto h) { Gpu_CoCmd_Sha1(h, 0, 0, 0); },
     "void Gpu_CoCmd_Sha1(Gpu_Hal_Context_t*, uint32_t, uint32_t, uint32_t)", eve3},
    {"ResetFonts", EVE_2, [](auto h) { Gpu_CoCmd_ResetFonts(h); },
     "void Gpu_CoCmd_ResetFonts(Gpu_Hal_Context_t*)", eve3},
    {"AnimStart", EVE_2, [](auto h) { Gpu_CoCmd_AnimStart(h, 0, 0, 0); },
     "void Gpu_CoCmd_AnimStart(Gpu_Hal_Context_t*, int32_t, uint32_t, uint32_t)", eve3},
    {"GradientA", EVE_2, [](auto h) { Gpu_CoCmd_GradientA(h, 0, 0, 0, 0, 0, 0); },
     "void Gpu_CoCmd_GradientA(Gpu_Hal_Context_t*, int16_t, int16_t, uint32_t, int16_t, "
     "int16_t, uint32_t)",
     eve3},
    {"AnimStop", EVE_2, [](auto h) { Gpu_CoCmd_AnimStop(h, 0); },
     "void Gpu_CoCmd_AnimStop(Gpu_Hal_Context_t*, int32_t)", eve3},
    {"AnimXY", EVE_2, [](auto h) { Gpu_CoCmd_AnimXY(h, 0, 0, 0); },
     "void Gpu_CoCmd_AnimXY(Gpu_Hal_Context_t*, int32_t, int16_t, int16_t)", eve3},
    {"AnimDraw", EVE_2, [](auto h) { Gpu_CoCmd_AnimDraw(h, 0); },
     "void Gpu_CoCmd_AnimDraw(Gpu_Hal_Context_t*, int32_t)", eve3},
    {"AnimFrame", EVE_2, [](auto h) { Gpu_CoCmd_AnimFrame(h, 0, 0, 0, 0); },
     "void Gpu_CoCmd_AnimFrame(Gpu_Hal_Context_t*, int16_t, int16_t, uint32_t, uint32_t)", eve3},
    {"AppendF", EVE_2, [](auto h) { Gpu_CoCmd_AppendF(h, 0, 0); },
     "void Gpu_CoCmd_AppendF(Gpu_Hal_Context_t*, uint32_t, uint32_t)", eve3},
    {"COUNT_ARGS", EVE_2, [](auto) { COUNT_ARGS("%d"); }, "uint8_t COUNT_ARGS(const char*)", eve3},
    {"FlashHelper_Init", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_Init(h); },
     "void Gpu_CoCmd_FlashHelper_Init(Gpu_Hal_Context_t*)", eve3},
    {"FlashHelper_SwitchState", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_SwitchState(h, 2); },
     "uint32_t Gpu_CoCmd_FlashHelper_SwitchState(Gpu_Hal_Context_t*, uint8_t)", eve3},
    {"FlashHelper_SwitchFullMode", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_SwitchFullMode(h); },
     "uint32_t Gpu_CoCmd_FlashHelper_SwitchFullMode(Gpu_Hal_Context_t*)", eve3},
    {"FlashHelper_GetState", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_GetState(h); },
     "uint8_t Gpu_CoCmd_FlashHelper_GetState(Gpu_Hal_Context_t*)", eve3},
    {"FlashHelper_Erase", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_Erase(h); },
     "void Gpu_CoCmd_FlashHelper_Erase(Gpu_Hal_Context_t*)", eve3},
    {"FlashHelper_ClearCache", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_ClearCache(h); },
     "void Gpu_CoCmd_FlashHelper_ClearCache(Gpu_Hal_Context_t*)", eve3},
    {"FlashHelper_Write", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_Write(h, 0, 4, buffer); },
     "Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Write(Gpu_Hal_Context_t*, uint32_t, uint32_t, "
     "uint8_t*)",
     eve3},
    {"FlashHelper_Update", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_Update(h, 0, 0, 0); },
     "Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Update(Gpu_Hal_Context_t*, uint32_t, uint32_t, "
     "uint32_t)",
     eve3},
    {"FlashHelper_Read", EVE_2, [](auto h) { Gpu_CoCmd_FlashHelper_Read(h, 0, 0, 4, buffer); },
     "Flash_Cmd_Status_t Gpu_CoCmd_FlashHelper_Read(Gpu_Hal_Context_t*, uint32_t, uint32_t, "
     "uint32_t, uint8_t*)",
     eve3},
};
// EVE_2 is the telling generation here: a command guarded by the wider "!EVE1" condition by
// mistake would pass its check and go on, so its row would fail. On EVE_1 both conditions are
// false, and only the text of the report would tell them apart.
INSTANTIATE_TEST_SUITE_P(Eve3Commands, GenerationCheck, testing::ValuesIn(eve3OnEve2), label);

// Display-list instructions. Those of EVE_2 and EVE_3 are refused on EVE_1, those of EVE_3 alone
// on EVE_2.
const CheckCase displayListInstructions[] = {
    {"BITMAP_SOURCE2", EVE_2, [](auto) { BITMAP_SOURCE2(1, 0); },
     "uint32_t BITMAP_SOURCE2(uint32_t, uint32_t)",
     "EVE3 && \"BITMAP_SOURCE2 worked only on EVE_3\"", displayList},
    {"VERTEX_FORMAT", EVE_1, [](auto) { VERTEX_FORMAT(4); }, "uint32_t VERTEX_FORMAT(uint32_t)",
     "!EVE1 && \"VERTEX_FORMAT function worked only on EVE_2 or EVE_3\"", displayList},
    {"BITMAP_LAYOUT_H", EVE_1, [](auto) { BITMAP_LAYOUT_H(1, 2); },
     "uint32_t BITMAP_LAYOUT_H(uint32_t, uint32_t)",
     "!EVE1 && \"BITMAP_LAYOUT_H function worked only on EVE_2 or EVE_3\"", displayList},
    {"BITMAP_SIZE_H", EVE_1, [](auto) { BITMAP_SIZE_H(1, 2); },
     "uint32_t BITMAP_SIZE_H(uint32_t, uint32_t)",
     "!EVE1 && \"BITMAP_SIZE_H function worked only on EVE_2 or EVE_3\"", displayList},
    {"PALETTE_SOURCE", EVE_1, [](auto) { PALETTE_SOURCE(0); }, "uint32_t PALETTE_SOURCE(uint32_t)",
     "!EVE1 && \"PALETTE_SOURCE function worked only on EVE_2 or EVE_3\"", displayList},
    {"VERTEX_TRANSLATE_X", EVE_1, [](auto) { VERTEX_TRANSLATE_X(0); },
     "uint32_t VERTEX_TRANSLATE_X(uint32_t)",
     "!EVE1 && \"VERTEX_TRANSLATE_X function worked only on EVE_2 or EVE_3\"", displayList},
    {"VERTEX_TRANSLATE_Y", EVE_1, [](auto) { VERTEX_TRANSLATE_Y(0); },
     "uint32_t VERTEX_TRANSLATE_Y(uint32_t)",
     "!EVE1 && \"VERTEX_TRANSLATE_Y function worked only on EVE_2 or EVE_3\"", displayList},
    {"NOP", EVE_1, [](auto) { NOP(); }, "uint32_t NOP()",
     "!EVE1 && \"NOP function worked only on EVE_2 or EVE_3\"", displayList},
    {"BITMAP_EXT_FORMAT", EVE_2, [](auto) { BITMAP_EXT_FORMAT(0); },
     "uint32_t BITMAP_EXT_FORMAT(uint32_t)",
     "EVE3 && \"BITMAP_EXT_FORMAT function worked only on EVE_3\"", displayList},
    {"BITMAP_SWIZZLE", EVE_2, [](auto) { BITMAP_SWIZZLE(0, 0, 0, 0); },
     "uint32_t BITMAP_SWIZZLE(uint32_t, uint32_t, uint32_t, uint32_t)",
     "EVE3 && \"BITMAP_SWIZZLE function worked only on EVE_3\"", displayList},
    {"INT_FRR", EVE_2, [](auto) { INT_FRR(); }, "uint32_t INT_FRR()",
     "EVE3 && \"INT_FRR function worked only on EVE_3\"", displayList},
    {"INT_FRR_OnEve1", EVE_1, [](auto) { INT_FRR(); }, "uint32_t INT_FRR()",
     "EVE3 && \"INT_FRR function worked only on EVE_3\"", displayList},
};
// These functions take no context, which is why each lambda ignores its parameter. Rows whose
// condition is "!EVE1" have to set EVE_1, since on EVE_2 the check would let them through; rows
// with the EVE3 condition use EVE_2, and INT_FRR is tried on both.
INSTANTIATE_TEST_SUITE_P(DisplayList, GenerationCheck, testing::ValuesIn(displayListInstructions),
                         label);

} // namespace
