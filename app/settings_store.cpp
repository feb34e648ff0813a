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

const char* const kConditionsGroup = "Calibration";

} // namespace

void Settings_StoreConditions(QSettings& settings, const Settings_Conditions& conditions) {
    settings.beginGroup(kConditionsGroup);
    settings.setValue("Panel", conditions.panel);
    settings.setValue("Width", conditions.width);
    settings.setValue("Height", conditions.height);
    settings.setValue("Rotate", conditions.rotate);
    settings.setValue("Chip", conditions.chip);
    settings.setValue("Time", conditions.time);
    settings.endGroup();
}

std::optional<Settings_Conditions> Settings_ReadConditions(QSettings& settings) {
    settings.beginGroup(kConditionsGroup);
    Settings_Conditions c;
    bool widthOk = false, heightOk = false, rotateOk = false;
    c.panel = settings.value("Panel").toString();
    c.width = settings.value("Width").toUInt(&widthOk);
    c.height = settings.value("Height").toUInt(&heightOk);
    c.rotate = settings.value("Rotate").toUInt(&rotateOk);
    c.chip = settings.value("Chip").toString();
    c.time = settings.value("Time").toString();
    settings.endGroup();
    if (c.panel.isEmpty() || !widthOk || !heightOk || !rotateOk)
        return std::nullopt;
    return c;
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
