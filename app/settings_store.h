#pragma once

#include "touch_transform.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Logs one coefficient on the debug channel ("TransformA 65536") and stores its raw register bits
// under the key as an unsigned 32-bit integer.
void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value);

// The user's own settings file, $XDG_CONFIG_HOME/Velmora/embeddedDisplay.conf or else
// $HOME/.config/Velmora/embeddedDisplay.conf, as bytes. Empty, with why set, when neither
// variable is set: a guess would write somewhere nobody reads.
QByteArray Settings_UserFile(QString* why);

// A settings file as the program uses it. Qt never opens the file itself: its contents are read
// (and checked) into a private copy that settings() reads, and the file is only ever replaced
// by update(), which writes the new contents beside it, checks every step and keeps the old
// file's owner, group and mode. The path is used byte for byte.
class SettingsFile {
  public:
    explicit SettingsFile(const QByteArray& path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const QByteArray& path() const { return m_path; }
    // The path for messages, in the local 8-bit encoding.
    QString name() const;

    // Reads the file (a missing one reads as empty) and checks, touching nothing, that the
    // program can use it: a regular file, never opened in a way that can block, holding text the
    // settings format reads back unchanged; for writing also that the file its symbolic links
    // lead to can be created or replaced. Empty when it can; otherwise a sentence naming the
    // file and why not.
    QString open(bool forWriting);

    // The contents as open() read them. Not to be changed: the file is written by update() only.
    QSettings& settings();

    // Under one hold of the file's lock: reads the file as it is now, lets change() alter a copy
    // of it (nothing is written when change returns false) and replaces the file with the
    // result. While another process holds the lock it says so once on standard error and waits,
    // calling whileWaiting between its looks (which may end the process: nothing has been
    // written then). Empty on success; otherwise a sentence naming the file and why it could not
    // be written, the file left as it was, byte for byte.
    QString update(const std::function<bool(QSettings&)>& change,
                   const std::function<void()>& whileWaiting = {});

  private:
    QByteArray m_path;
    std::unique_ptr<QSettings> m_read;
};

// ---- The stored calibration and the one before it ---------------------------------------------

// The group that keeps the calibration a new one replaced.
extern const char* const SETTINGS_PREVIOUS_GROUP;

// The six values of the group ("" for the top level, or SETTINGS_PREVIOUS_GROUP). Absent when
// any of the six keys is missing; also absent, with error set to a sentence naming the file and
// the key, when a value is not an unsigned 32-bit number. fileName names the file in that
// sentence.
std::optional<TransformValues> Settings_ReadTransform(QSettings& settings, const char* group,
                                                      QString* error,
                                                      const QString& fileName = QString());

// What a calibration was made for: the panel ("Size_43"), its width and height, the orientation,
// the generation ("EVE_3") and the time (ISO 8601, UTC). Kept in SETTINGS_CONDITIONS_GROUP beside
// the six values, and in the previous group beside the previous six.
struct Settings_Conditions {
    QString panel;
    uint32_t width = 0, height = 0;
    uint32_t rotate = 0;
    QString chip;
    QString time;
    QString method = QStringLiteral("Controller"); // how it was made (SETTINGS_METHOD_KEY)
};

extern const char* const SETTINGS_CONDITIONS_GROUP;

// The keys of the conditions, in the order they are written.
extern const char* const SETTINGS_CONDITION_KEYS[6];

// Beside them, how the calibration was made: "Controller" (the controller's own routine),
// "Points5" or "Points9" (the program's own targets). A calibration stored before the key was
// has none, and counts as the controller's; it moves with the conditions.
extern const char* const SETTINGS_METHOD_KEY;
extern const char* const SETTINGS_METHODS[3];
// The method stored in the group, "Controller" when none is.
QString Settings_ReadMethod(QSettings& settings, const char* group);

// Stores a new calibration and its conditions, each value logged through
// Settings_StoreTransform; the six values it replaces, if there were six, move to the previous
// group with their conditions as they were written, and are returned.
std::optional<TransformValues> Settings_StoreCalibration(QSettings& settings,
                                                         const TransformValues& values,
                                                         const Settings_Conditions& conditions);

// Exchanges the stored and the previous calibration, each with its conditions as written.
void Settings_ExchangeWithPrevious(QSettings& settings, const TransformValues& current,
                                   const TransformValues& previous);
