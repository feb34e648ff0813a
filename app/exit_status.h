#pragma once

// The program's exit statuses, which the manual page lists; the layer's own statuses for the same
// failures agree with them (checked where the run installs its handlers).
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
