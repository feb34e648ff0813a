#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>

// Logs one coefficient on the debug channel ("TransformA 65536") and stores its raw register bits
// under the key as an unsigned 32-bit integer.
void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value);

// Writes the store out and checks that it worked. Empty on success; otherwise a sentence naming
// the settings file and why it could not be written.
QString Settings_Sync(QSettings& settings);
