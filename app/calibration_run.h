#pragma once

// The calibration run: what main does between processing the command line and ending.

#include "Gpu_Hal.h"
#include "SpiDevice.h"
#include "options.h"
#include "touch_transform.h"

#include <cstdint>
#include <cstdio>

class SettingsFile;

// The program's exit statuses.
enum RunStatus : int {
    RUN_DONE = 0,
    RUN_DEVICE_NOT_USABLE = 1,    // the SPI or GPIO device cannot be opened or used (also Qt's
                                  // parser for an unknown option)
    RUN_COMMAND_LINE_REFUSED = 1, // a command-line value refused
    RUN_CONTROLLER_SILENT = 2,    // did not answer, or stopped answering
    RUN_COPROCESSOR_FAILED = 3,
    RUN_CALIBRATION_FAILED = 4,
    RUN_NOT_COMPLETED = 5,
    RUN_SETTINGS_NOT_WRITTEN = 6, // also: could not be read
    RUN_NO_CALIBRATION = 7,       // nothing stored to check, show or restore
    RUN_SIGNALLED = 128,          // + the number of the signal that cancelled the run
};

// How a calibration is made, as stored beside it: "Controller" for the controller's own routine
// (points 0), "Points5" or "Points9" for the program's own targets.
const char* CalibrationRun_MethodName(int points);

// Before the detection: the panel and the orientation the options ask for.
void CalibrationRun_SetUp(const RunOptions& options);

// First place, once the settings have been opened and checked (for --detect: at once): the chip
// detection. A calibration does not look at the result: an unrecognised controller is tried
// with the default generation's constants. From here on a failed SPI transfer ends the run in
// CalibrationRun_TransferFailed, and SIGINT, SIGTERM and SIGHUP are only recorded: the run
// notices one between two transactions, resets the coprocessor once the panel is lit, shows
// "Calibration cancelled" and exits with 128 + its number. A second signal ends the process at
// once. The detection opens the run's context and wakes the controller on it; the bring-up (or
// the report of --detect) goes on from there.
bool CalibrationRun_DetectChip(Gpu_Hal_Context_t* host);

// For a run that touches no device but may wait for the settings lock (--restore): from here on
// SIGINT, SIGTERM and SIGHUP are recorded, and CalibrationRun_NoticeSignal ends the process with
// the cancel line and 128 + the signal's number once one has come.
void CalibrationRun_HandleSignals();
void CalibrationRun_NoticeSignal();

// After the detection, before the bring-up: an orientation the detected generation lacks ends the
// run with its message (RUN_COMMAND_LINE_REFUSED); RUN_DONE otherwise.
int CalibrationRun_CheckOrientation(const RunOptions& options);

// --detect: one line naming the controller the detection found, its touch engine and the panel
// asked for, to out; RUN_CONTROLLER_SILENT with a message when it did not identify itself.
int CalibrationRun_Report(Gpu_Hal_Context_t* host, bool recognised, std::FILE* out);

// Second place: bring-up, calibration screen, the six coefficients (with --verify checked on
// targets, and calibrated again while inaccurate) stored with the conditions they were made in,
// closing screen. Returns the exit status; a coprocessor fault, a wait past its limit, a
// controller that stopped answering and a signal end the process from within instead. Nothing is
// stored unless the calibration succeeded (and passed) and the controller still answers after
// the six coefficients have been read.
int CalibrationRun_Calibrate(Gpu_Hal_Context_t* host, SettingsFile& settings,
                             const RunOptions& options);

// In place of the second place for --check: bring-up, the stored calibration into the
// controller, the verification targets. Stores nothing.
int CalibrationRun_Check(Gpu_Hal_Context_t* host, const TransformValues& stored,
                         const RunOptions& options);

// The layer's transfer-failure handler while the run is in progress: prints what failed, during
// which stage and whether the calibration had been stored, and exits with status 1. Nothing more
// goes over the bus.
[[noreturn]] void CalibrationRun_TransferFailed(const Spi_TransferFailure_t* failure);

// The layer's wait-failure handler while the run is in progress: resets the coprocessor, shows
// the failure on the panel if the controller still answers, prints why and exits.
[[noreturn]] void CalibrationRun_WaitFailed(Gpu_Hal_Context_t* host,
                                            const Gpu_Hal_WaitFailureInfo_t* info);
