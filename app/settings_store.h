#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <functional>

// Logs one coefficient on the debug channel ("TransformA 65536") and stores its raw register bits
// under the key as an unsigned 32-bit integer.
void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value);

// Whether the store can take a calibration, checked before anything is stored: the file, if it
// exists, must be one the store can read and rewrite without losing what it holds, and the file
// or the directory it will be created in must be writable. Empty when it can; otherwise a sentence
// naming the file and why not. Touches nothing.
QString Settings_Check(const QSettings& settings);

// Writes the store out, checks that it worked and syncs the file's directory, so that the
// replaced file survives a power cut. While another process holds the file's lock it says so once
// on standard error and waits, calling whileWaiting between its looks (which may end the
// process: nothing has been written then). Empty on success; otherwise a sentence naming the
// settings file, what went wrong and what that means for the calibration.
QString Settings_Sync(QSettings& settings, const std::function<void()>& whileWaiting = {});
