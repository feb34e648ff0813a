#pragma once

// The stored touch calibration, for applications: the controller forgets its touch transform at
// every power cycle, so a program loads the calibration qx-displaycalibration stored and writes
// it into the controller at its own start. Included as "TouchCalibration.h" or
// <eve_layer/TouchCalibration.h>.
//
// Where it is kept: a settings file (organisation "Velmora", application "embeddedDisplay" unless
// a file is named) holds TransformA ... TransformF at the top level, each the register's raw 32
// bits as an unsigned integer, and beside them, in the group Calibration, what the calibration
// was made for: Panel ("Size_43"), Width and Height of the panel in pixels, Rotate (0 to 7), Chip
// ("EVE_3") and Time (ISO 8601, UTC). A calibration stored without that group (by an earlier
// version) can be loaded but matches no conditions.

#include "Gpu_Hal.h"

#include <QString>
#include <cstdint>

class QSettings;

typedef struct {
    uint32_t transform[6] = {}; // A to F, the register bits as stored
    // What it was made for. panel is empty when that was not recorded; the rest is then 0 or
    // empty too.
    QString panel;      // "Size_35", "Size_43", "Size_50" or "Size_70"
    uint32_t width = 0; // the panel's width and height in pixels, whatever its orientation
    uint32_t height = 0;
    uint32_t rotation = 0; // 0 to 7 (2, 3, 6 and 7 portrait), as REG_ROTATE takes it
    QString chip;          // "EVE_1", "EVE_2" or "EVE_3"
    QString time;          // when it was made, as stored
} TouchCalibration_t;

// Reads the stored calibration from settingsFile (empty: the user's own settings) into out and
// checks it as qx-displaycalibration --show does: all six values present and each an unsigned
// 32-bit number; the conditions, when recorded, those of a panel and a generation there are (the
// width and height of the named panel, a rotation the generation has); the matrix invertible; and
// some part of the raw touch range (0 to 1023 on each axis) landing on the panel it was made for
// (an unrecorded one: the panel DisplaySettings holds, in its table's orientation). Returns true
// when it can be used. Otherwise false with why set to a sentence naming the file and the reason
// (none stored, unreadable, unusable: which key holds what); out is then not to be applied. Never
// changes the file, never blocks on something that is not a regular file. Bytes that are not
// UTF-8 text in other keys are no reason: they only keep qx-displaycalibration from rewriting
// the file.
bool TouchCalibration_Load(const QString& settingsFile, TouchCalibration_t* out, QString* why);

// Whether it was made for this panel ("Size_43"), rotation and generation ("EVE_3"): false for
// one whose conditions were not recorded.
bool TouchCalibration_Matches(const TouchCalibration_t* calibration, const QString& panel,
                              int rotation, const QString& chip);

// Writes the six values into __REG_TOUCH_TRANSFORM_A ... _F, in that order, on an opened and
// woken controller whose generation DisplaySettings holds.
void TouchCalibration_Apply(Gpu_Hal_Context_t* host, const TouchCalibration_t* calibration);

// ---- The reader behind TouchCalibration_Load, for a program that holds the settings open ----

enum TouchCalibration_Status_t {
    TOUCH_CALIBRATION_USABLE = 0,
    TOUCH_CALIBRATION_NONE,       // not all six values are stored (conditions: none recorded)
    TOUCH_CALIBRATION_UNREADABLE, // a value is not an unsigned 32-bit number
    TOUCH_CALIBRATION_UNUSABLE,   // read, but its conditions or its values cannot be right
};

// The calibration at the top level of settings (group empty) with its conditions in the group
// Calibration, or the one in group with its conditions beside it (where qx-displaycalibration
// keeps the one a new calibration replaced), judged as TouchCalibration_Load judges it; an
// unrecorded one on a frame of frameWidth x frameHeight pixels (as shown, portrait or
// landscape). The settings are taken as they are: whether the file could be read is the
// caller's to check, as TouchCalibration_Load does. Fills out as far as the settings allow, also
// when unusable, and sets why unless usable: a sentence naming the file as fileName does (empty:
// as settings.fileName() does; for settings read from a copy of the file, its own name).
TouchCalibration_Status_t TouchCalibration_Read(QSettings& settings, const QString& group,
                                                const QString& fileName, int frameWidth,
                                                int frameHeight, TouchCalibration_t* out,
                                                QString* why);

// The conditions alone (group as above) into out's panel ... time: USABLE when recorded and
// those of a panel and a generation there are; NONE when none are recorded; UNUSABLE with why
// naming the key and its value (or the key missing beside the others).
TouchCalibration_Status_t TouchCalibration_ReadConditions(QSettings& settings, const QString& group,
                                                          TouchCalibration_t* out, QString* why);

// Why six values cannot serve a frame of width x height pixels (as shown), or empty when they
// can: the matrix must be invertible and map part of the raw touch range onto the frame.
QString TouchCalibration_WhyUnusable(const uint32_t transform[6], int width, int height);
