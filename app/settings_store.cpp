#include "settings_store.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVariant>

void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value) {
    // Category "default" without file, line or function in every build type (qDebug would add
    // them in a debug build); a C string key is streamed without quotes.
    QMessageLogger(nullptr, 0, nullptr).debug() << key << value;
    settings.setValue(key, QVariant(static_cast<unsigned int>(value)));
}

namespace {

// QSettings only says "access error"; the first existing ancestor of the file usually tells why.
QString whyNotWritable(const QString& fileName) {
    QFileInfo info(fileName);
    if (info.exists())
        return info.isFile() ? QStringLiteral("the file cannot be written")
                             : QStringLiteral("it is not a regular file");
    for (QString path = info.absolutePath();; path = QFileInfo(path).absolutePath()) {
        QFileInfo ancestor(path);
        if (ancestor.exists()) {
            if (!ancestor.isDir())
                return QStringLiteral("%1 is not a directory").arg(path);
            return QStringLiteral("%1 cannot be written").arg(path);
        }
        if (ancestor.isRoot())
            break;
    }
    return QStringLiteral("the file cannot be written");
}

} // namespace

QString Settings_Sync(QSettings& settings) {
    settings.sync();
    switch (settings.status()) {
    case QSettings::NoError:
        return QString();
    case QSettings::AccessError:
        return QStringLiteral("the settings could not be written to %1: %2")
            .arg(settings.fileName(), whyNotWritable(settings.fileName()));
    case QSettings::FormatError:
        return QStringLiteral("the settings could not be written to %1: the existing file is "
                              "not in the expected format")
            .arg(settings.fileName());
    }
    return QStringLiteral("the settings could not be written to %1").arg(settings.fileName());
}

// ---- The stored calibration and the one before it ---------------------------------------------

const char* const SETTINGS_PREVIOUS_GROUP = "Previous";

namespace {

QString keyIn(const char* group, const char* key) {
    return *group ? QStringLiteral("%1/%2").arg(group, key) : QString::fromLatin1(key);
}

void putTransform(QSettings& settings, const char* group, const TransformValues& values) {
    for (size_t i = 0; i < values.size(); ++i)
        settings.setValue(keyIn(group, TRANSFORM_KEYS[i]), QVariant(unsigned(values[i])));
}

} // namespace

std::optional<TransformValues> Settings_ReadTransform(QSettings& settings, const char* group,
                                                      QString* error) {
    TransformValues values{};
    for (size_t i = 0; i < values.size(); ++i) {
        QString key = keyIn(group, TRANSFORM_KEYS[i]);
        if (!settings.contains(key))
            return std::nullopt;
        QString text = settings.value(key).toString();
        bool ok = false;
        values[i] = text.toUInt(&ok);
        if (!ok) {
            if (error)
                *error = QStringLiteral("the settings in %1 cannot be read: %2 is \"%3\", not an "
                                        "unsigned 32-bit number")
                             .arg(settings.fileName(), key, text);
            return std::nullopt;
        }
    }
    return values;
}

void Settings_StoreCalibration(QSettings& settings, const TransformValues& values) {
    if (std::optional<TransformValues> replaced = Settings_ReadTransform(settings, "", nullptr))
        putTransform(settings, SETTINGS_PREVIOUS_GROUP, *replaced);
    for (size_t i = 0; i < values.size(); ++i)
        Settings_StoreTransform(settings, TRANSFORM_KEYS[i], values[i]);
}

void Settings_ExchangeWithPrevious(QSettings& settings, const TransformValues& current,
                                   const TransformValues& previous) {
    putTransform(settings, SETTINGS_PREVIOUS_GROUP, current);
    for (size_t i = 0; i < previous.size(); ++i)
        Settings_StoreTransform(settings, TRANSFORM_KEYS[i], previous[i]);
}
