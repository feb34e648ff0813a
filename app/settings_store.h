#pragma once

#include "touch_transform.h"

#include <QSettings>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// Logs one coefficient on the debug channel ("TransformA 65536") and stores its raw register bits
// under the key as an unsigned 32-bit integer.
void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value);

// Whether the store can be used, checked before anything is done with it: the file, if it exists,
// must be one the store can read (and rewrite without losing what it holds); to be written, the
// file or the directory it will be created in must be writable. Empty when it can; otherwise a
// sentence naming the file and why not. Touches nothing.
QString Settings_Check(const QSettings& settings, bool forWriting);

// Writes the store out, checks that it worked and syncs the file's directory, so that the
// replaced file survives a power cut (saying so when that sync fails). While another process
// holds the file's lock it says so once on standard error and waits, calling whileWaiting between
// its looks (which may end the process: nothing has been written then). Empty on success;
// otherwise a sentence naming the settings file and why it could not be written.
QString Settings_Sync(QSettings& settings, const std::function<void()>& whileWaiting = {});

// ---- The stored calibration and the one before it ---------------------------------------------

// The group that keeps the calibration a new one replaced.
extern const char* const SETTINGS_PREVIOUS_GROUP;

// The six values of the group ("" for the top level, or SETTINGS_PREVIOUS_GROUP). Absent when
// any of the six keys is missing; also absent, with error set to a sentence naming the file and
// the key, when a value is not an unsigned 32-bit number.
std::optional<TransformValues> Settings_ReadTransform(QSettings& settings, const char* group,
                                                      QString* error);

// What a calibration was made for: the panel ("Size_43"), its width and height, the orientation,
// the generation ("EVE_3") and the time (ISO 8601, UTC). Kept in SETTINGS_CONDITIONS_GROUP beside
// the six values, and in the previous group beside the previous six.
struct Settings_Conditions {
    QString panel;
    uint32_t width = 0, height = 0;
    uint32_t rotate = 0;
    QString chip;
    QString time;
};

extern const char* const SETTINGS_CONDITIONS_GROUP;

// Absent when the group holds no complete conditions (a calibration stored before they were).
std::optional<Settings_Conditions> Settings_ReadConditions(QSettings& settings, const char* group);

// Stores a new calibration and its conditions, each value logged through
// Settings_StoreTransform; the six values it replaces, if there were six, move to the previous
// group with their conditions in the same write, and are returned. The caller syncs.
std::optional<TransformValues> Settings_StoreCalibration(QSettings& settings,
                                                         const TransformValues& values,
                                                         const Settings_Conditions& conditions);

// Exchanges the stored and the previous calibration, each with its conditions; the caller syncs.
void Settings_ExchangeWithPrevious(QSettings& settings, const TransformValues& current,
                                   const TransformValues& previous);
