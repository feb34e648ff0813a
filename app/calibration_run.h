#pragma once

// The calibration run: what main does between processing the command line and ending.

#include "Gpu_Hal.h"
#include "SpiDevice.h"

#include <cstdint>

class QSettings;

// The program's exit statuses.
enum RunStatus : int {
    RUN_DONE = 0,
    RUN_DEVICE_NOT_USABLE = 1, // the SPI or GPIO device cannot be opened or used (also Qt's
                               // parser for an unknown option)
    RUN_CONTROLLER_SILENT = 2, // did not answer, or stopped answering
    RUN_COPROCESSOR_FAILED = 3,
    RUN_CALIBRATION_FAILED = 4,
    RUN_NOT_COMPLETED = 5,
    RUN_SETTINGS_NOT_WRITTEN = 6, // could not be read or written
    RUN_SIGNALLED = 128,          // + the signal's number
};

// Far beyond any real user, so only an unattended panel reaches it.
const uint32_t CALIBRATION_USER_LIMIT_MS = 5 * 60 * 1000;

// Before the controller is touched: a log line that cannot be written no longer stops the
// process, SIGINT, SIGTERM and SIGHUP cancel the run cleanly from here on, and the settings are
// checked. Returns RUN_DONE, or RUN_SETTINGS_NOT_WRITTEN once it has said why the settings
// cannot take a calibration.
int CalibrationRun_Prepare(const QSettings& settings);

// The chip detection. Its result is not looked at; an unrecognised controller is tried with the
// default generation's constants. From here on a failed SPI transfer ends the run in
// CalibrationRun_TransferFailed.
void CalibrationRun_DetectChip();

// Bring-up, calibration screen, the six coefficients, closing screen. Returns the exit status of
// a run that ends normally or fails in the bring-up; every other failure, and a signal, ends the
// process from within. Nothing is stored unless the calibration succeeded and the controller
// still answers after the six coefficients have been read.
int CalibrationRun_Calibrate(Gpu_Hal_Context_t* host, QSettings& settings);

// The layer's transfer-failure handler while the run is in progress: prints what failed, during
// which stage and whether the calibration had been stored, and exits with status 1. Nothing more
// goes over the bus.
[[noreturn]] void CalibrationRun_TransferFailed(const Spi_TransferFailure_t* failure);

// The layer's wait-failure handler while the run is in progress: resets the coprocessor, shows
// the failure on the panel if the controller still answers, prints why and exits.
[[noreturn]] void CalibrationRun_WaitFailed(Gpu_Hal_Context_t* host,
                                            const Gpu_Hal_WaitFailureInfo_t* info);
