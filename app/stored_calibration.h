#pragma once

// What the program does with a stored calibration without touching any device: show it and
// exchange it with the previous one. What is stored is read and judged by the layer's reader
// (TouchCalibration.h), the one the applications load it with, so the two cannot disagree. What
// each finds, and the failure line it prints, go into the run's report.

#include "display.h"
#include "options.h"
#include "run_report.h"
#include "settings_store.h"
#include "touch_transform.h"

#include <QSettings>

#include <cstdio>
#include <functional>
#include <optional>

// The conditions stored in a group (SETTINGS_CONDITIONS_GROUP or SETTINGS_PREVIOUS_GROUP) and
// whether a panel this program drives can have them (the layer's judgement). made is absent when
// none are recorded (a calibration stored before they were) and when they are unusable; unusable
// then names the key and its value and why no panel has it, and is empty otherwise.
struct StoredConditions {
    std::optional<Settings_Conditions> made;
    QString unusable;
};
StoredConditions StoredCalibration_Conditions(QSettings& settings, const char* group);

// Prints the stored calibration, the previous one and what the stored one means on the panel to
// out. Returns the exit status: 0, 4 when the stored calibration or its conditions are
// unusable, 7 when there is none, 6 when it cannot be read.
// The orientation is the run's: the frame a calibration without stored conditions maps onto.
int StoredCalibration_Show(SettingsFile& file, const Display_Orientation& orientation,
                           std::FILE* out, RunReport& report);

// Exchanges the stored and the previous calibration, as the file holds them once its lock is
// held; whileWaiting is called while another process holds it. Returns the exit status: 0, 7
// when either is missing, 6 when they cannot be read or written.
int StoredCalibration_Restore(SettingsFile& file, RunReport& report,
                              const std::function<void()>& whileWaiting);

// The settings as opened, before anything is done with them (and, when the run will write them,
// whether they can be written): 0 when they can be used, else 6 with the failure printed.
int StoredCalibration_Opened(SettingsFile& file, bool forWriting, RunReport& report);

// For --check: the panel and orientation stored with the calibration go into the options unless
// they name others; when they do and these differ from the stored ones, a warning says so.
// Returns 0, or 4 with the failure printed when the stored conditions are unusable.
int StoredCalibration_UseConditions(SettingsFile& file, RunOptions& options, RunReport& report);

// The stored calibration for --check: its six values, or the status to end with (7 or 6, the
// failure printed).
int StoredCalibration_ForCheck(SettingsFile& file, TransformValues& values, RunReport& report);

// --if-needed, after the detection: true, with one line to out and the report filled in, when
// the stored calibration is usable and was made for this run's panel and orientation (the
// options' or their defaults) and the controller the detection recognised; false, with a line
// on standard error saying why, when the run is to calibrate.
bool StoredCalibration_KeepIfUsable(SettingsFile& file, const Display_Orientation& orientation,
                                    bool recognised, std::FILE* out, RunReport& report);
