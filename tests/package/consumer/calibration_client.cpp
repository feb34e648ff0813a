// Built against the installed package only; the stored calibration as an application loads it.
//
//   calibration_client apply EVE_n FILE A B C D E F
//       loads FILE, writes it into the controller (run it under the installed evesim --chip EVE_n)
//       and reads the six registers back: exit 0 when they hold A ... F, the values the driver
//       wrote into FILE; 1 when FILE is refused or a register differs
//   calibration_client refuse FILE REASON
//       exit 0 when loading FILE is refused with a reason that names FILE and ends in REASON
//
// The layer's headers with their directory here; wire_client.cpp has them by plain name.
#include <eve_layer/Gpu_Hal.h>
#include <eve_layer/TouchCalibration.h>
#include <eve_layer/displaysettings.h>

#include "bring_up.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kRegisters[6] = {"__REG_TOUCH_TRANSFORM_A", "__REG_TOUCH_TRANSFORM_B",
                                   "__REG_TOUCH_TRANSFORM_C", "__REG_TOUCH_TRANSFORM_D",
                                   "__REG_TOUCH_TRANSFORM_E", "__REG_TOUCH_TRANSFORM_F"};

int apply(const char* generation, const char* file, char** expected) {
    TouchCalibration_t calibration;
    QString why;
    if (!TouchCalibration_Load(QString::fromLocal8Bit(file), &calibration, &why)) {
        std::fprintf(stderr, "calibration_client: refused: %s\n", qPrintable(why));
        return 1;
    }
    Gpu_Hal_Context_t host{};
    Consumer_BringUp(&host, Consumer_GenerationNamed(generation));
    TouchCalibration_Apply(&host, &calibration);
    int differ = 0;
    for (int i = 0; i < 6; ++i) {
        const uint32_t wanted = uint32_t(std::strtoul(expected[i], nullptr, 10));
        const uint32_t got = Gpu_Hal_Read32(&host, DisplaySettings::instance()[kRegisters[i]]);
        std::printf("%s %u\n", kRegisters[i], unsigned(got));
        if (got != wanted) {
            std::fprintf(stderr, "calibration_client: %s holds %u, expected %u\n", kRegisters[i],
                         unsigned(got), unsigned(wanted));
            ++differ;
        }
    }
    return differ == 0 ? 0 : 1;
}

int refuse(const char* file, const char* reason) {
    TouchCalibration_t calibration;
    QString why;
    const QString name = QString::fromLocal8Bit(file);
    if (TouchCalibration_Load(name, &calibration, &why)) {
        std::fprintf(stderr, "calibration_client: %s was loaded, expected a refusal\n", file);
        return 1;
    }
    std::printf("refused: %s\n", qPrintable(why));
    if (why.contains(name) && why.endsWith(QString::fromUtf8(reason)))
        return 0;
    std::fprintf(stderr, "calibration_client: expected a reason naming %s and ending in: %s\n",
                 file, reason);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 10 && std::strcmp(argv[1], "apply") == 0)
        return apply(argv[2], argv[3], argv + 4);
    if (argc == 4 && std::strcmp(argv[1], "refuse") == 0)
        return refuse(argv[2], argv[3]);
    std::fprintf(stderr, "usage: calibration_client apply EVE_n FILE A B C D E F | refuse FILE "
                         "REASON\n");
    return 2;
}
