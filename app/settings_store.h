#pragma once

#include "touch_transform.h"

#include <QSettings>
#include <QString>
#include <cstdint>
#include <optional>

// Logs one coefficient on the debug channel ("TransformA 65536") and stores its raw register bits
// under the key as an unsigned 32-bit integer.
void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value);

// Writes the store out and checks that it worked. Empty on success; otherwise a sentence naming
// the settings file and why it could not be written.
QString Settings_Sync(QSettings& settings);

// ---- The stored calibration and the one before it ---------------------------------------------

// The group that keeps the calibration a new one replaced.
extern const char* const SETTINGS_PREVIOUS_GROUP;

// The six values of the group ("" for the top level, or SETTINGS_PREVIOUS_GROUP). Absent when
// any of the six keys is missing; also absent, with error set to a sentence naming the file and
// the key, when a value is not an unsigned 32-bit number.
std::optional<TransformValues> Settings_ReadTransform(QSettings& settings, const char* group,
                                                      QString* error);

// Stores a new calibration, each value logged through Settings_StoreTransform; the six values
// it replaces, if there were six, move to the previous group in the same write. The caller
// syncs.
void Settings_StoreCalibration(QSettings& settings, const TransformValues& values);

// Exchanges the stored and the previous calibration; the caller syncs.
void Settings_ExchangeWithPrevious(QSettings& settings, const TransformValues& current,
                                   const TransformValues& previous);
