#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <optional>

// Logs one coefficient on the debug channel ("TransformA 65536") and stores its raw register bits
// under the key as an unsigned 32-bit integer.
void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value);

// What a calibration was made for, kept in the group "Calibration" beside the six values: the
// panel ("Size_43"), its width and height, the orientation, the generation ("EVE_3") and the time
// (ISO 8601, UTC).
struct Settings_Conditions {
    QString panel;
    uint32_t width = 0, height = 0;
    uint32_t rotate = 0;
    QString chip;
    QString time;
};

// Into the same store as the coefficients, so that one sync writes both.
void Settings_StoreConditions(QSettings& settings, const Settings_Conditions& conditions);
// Absent when the store has no complete group (a calibration stored before it existed).
std::optional<Settings_Conditions> Settings_ReadConditions(QSettings& settings);

// Writes the store out and checks that it worked. Empty on success; otherwise a sentence naming
// the settings file and why it could not be written.
QString Settings_Sync(QSettings& settings);
