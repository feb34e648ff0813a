#pragma once

// What the program does with a stored calibration without touching any device: show it and
// exchange it with the previous one.

#include "options.h"
#include "touch_transform.h"

#include <QSettings>

#include <cstdio>

// Prints the stored calibration, the previous one and what the stored one means on the panel to
// out. Returns the exit status: 0, 4 when the stored calibration is unusable, 7 when there is
// none, 6 when it cannot be read.
int StoredCalibration_Show(QSettings& settings, std::FILE* out);

// Exchanges the stored and the previous calibration. Returns the exit status: 0, 7 when either
// is missing, 6 when they cannot be read or written.
int StoredCalibration_Restore(QSettings& settings);

// The settings as opened, before anything is done with them (and, when the run will write them,
// whether they can be written): 0 when they can be used, else 6 with the failure printed.
int StoredCalibration_Opened(QSettings& settings, bool forWriting);

// For --check: the panel and orientation stored with the calibration go into the options unless
// they name others; when they do and these differ from the stored ones, a warning says so.
void StoredCalibration_UseConditions(QSettings& settings, RunOptions& options);

// The stored calibration for --check: its six values, or the status to end with (7 or 6, the
// failure printed).
int StoredCalibration_ForCheck(QSettings& settings, TransformValues& values);

// --if-needed, after the detection: true, with one line to out and the report filled in, when
// the stored calibration is usable and was made for this run's panel and orientation (the
// options' or their defaults) and the controller the detection recognised; false, with a line
// on standard error saying why, when the run is to calibrate.
bool StoredCalibration_KeepIfUsable(QSettings& settings, bool recognised, std::FILE* out);
