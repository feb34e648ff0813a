#pragma once

// The calibration run: what main does between processing the command line and ending.

#include "Gpu_Hal.h"

#include <cstdint>

class QSettings;

// The program's exit statuses.
enum RunStatus : int {
    RUN_DONE = 0,
    RUN_DEVICE_NOT_OPENED = 1,    // ended by the host platform layer
    RUN_COMMAND_LINE_REFUSED = 1, // also by Qt's parser
    RUN_CONTROLLER_SILENT = 2,
    RUN_COPROCESSOR_FAILED = 3,
    RUN_CALIBRATION_FAILED = 4,
    RUN_NOT_COMPLETED = 5,
    RUN_SETTINGS_NOT_WRITTEN = 6,
};

// Far beyond any real user, so only an unattended panel reaches it.
const uint32_t CALIBRATION_USER_LIMIT_MS = 5 * 60 * 1000;

// First place, before the settings store exists: the chip detection. Its result is not looked
// at; an unrecognised controller is tried with the default generation's constants.
void CalibrationRun_DetectChip();

// Second place: bring-up, calibration screen, the six coefficients, closing screen. Returns the
// exit status; a coprocessor fault or a wait past its limit ends the process from
// CalibrationRun_WaitFailed instead. Nothing is stored unless the calibration succeeded.
int CalibrationRun_Calibrate(Gpu_Hal_Context_t* host, QSettings& settings);

// The layer's wait-failure handler while the run is in progress: resets the coprocessor, shows
// the failure on the panel if the controller still answers, prints why and exits.
[[noreturn]] void CalibrationRun_WaitFailed(Gpu_Hal_Context_t* host,
                                            const Gpu_Hal_WaitFailureInfo_t* info);
