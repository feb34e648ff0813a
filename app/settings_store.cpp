#include "settings_store.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value) {
    // Category "default" without file, line or function in every build type (qDebug would add
    // them in a debug build); a C string key is streamed without quotes.
    QMessageLogger(nullptr, 0, nullptr).debug() << key << value;
    settings.setValue(key, QVariant(static_cast<unsigned int>(value)));
}

namespace {

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writing replaces the file by a new one in the same directory, so both must be writable.
QString whyNotWritableDirectory(const QString& path) {
    QFileInfo directory(path);
    if (!directory.isDir())
        return QStringLiteral("%1 is not a directory").arg(path);
    if (access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1 cannot be written (%2)").arg(path, lastError());
    return QString();
}

// Empty when the file can be written, or created with the directories leading to it. QSettings
// itself only says "access error".
QString whyNotWritable(const QString& fileName) {
    QFileInfo info(fileName);
    if (info.exists()) {
        if (!info.isFile())
            return QStringLiteral("it is not a regular file");
        if (access(QFile::encodeName(fileName).constData(), W_OK) != 0)
            return QStringLiteral("the file cannot be written (%1)").arg(lastError());
        return whyNotWritableDirectory(info.absolutePath());
    }
    for (QString path = info.absolutePath();; path = QFileInfo(path).absolutePath()) {
        QFileInfo ancestor(path);
        if (ancestor.exists())
            return whyNotWritableDirectory(path);
        if (ancestor.isRoot())
            return QStringLiteral("%1 does not exist").arg(path);
    }
}

const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// Qt reads some damaged files without complaint (NUL bytes inside a key, say) and would write
// them back altered, so the bytes are looked at as well as Qt's status.
QString whyNotReadable(const QSettings& settings) {
    QFile file(settings.fileName());
    if (!file.exists())
        return QString();
    if (!QFileInfo(file).isFile())
        return QStringLiteral("it is not a regular file");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    const QByteArray contents = file.readAll();
    if (contents.contains('\0'))
        return QStringLiteral("it contains NUL bytes, as a file damaged by a power cut does");
    if (contents.startsWith(kUtf8ByteOrderMark))
        return QStringLiteral("it begins with a UTF-8 byte-order mark, which the settings format "
                              "does not allow");
    // Qt parses the keys of a group only when they are first asked for.
    settings.allKeys();
    if (settings.status() == QSettings::FormatError)
        return QStringLiteral("it is not in the settings format");
    if (settings.status() == QSettings::AccessError)
        return QStringLiteral("it cannot be read");
    return QString();
}

const useconds_t kLockPollUs = 50 * 1000;

// QSettings would wait for the lock without a word, and without noticing anything meanwhile.
void waitForLock(const QString& fileName, const std::function<void()>& whileWaiting) {
    QLockFile lock(fileName + QStringLiteral(".lock"));
    bool said = false;
    while (!lock.tryLock(0)) {
        // Anything but a held lock is for QSettings to meet and report.
        if (lock.error() != QLockFile::LockFailedError)
            return;
        qint64 pid = 0;
        QString host, application;
        if (!said && lock.getLockInfo(&pid, &host, &application)) {
            std::fprintf(stderr,
                         "qx-displaycalibration: waiting for the settings file %s: its lock is "
                         "held by process %lld (%s on %s)\n",
                         qPrintable(fileName), static_cast<long long>(pid), qPrintable(application),
                         qPrintable(host));
            std::fflush(stderr);
            said = true;
        }
        if (whileWaiting)
            whileWaiting();
        usleep(kLockPollUs);
    }
    lock.unlock();
}

// A replaced file is only a directory entry away from the old one until the directory is synced.
// The file has been written by then, so a failure here is said, not taken for a failed write.
void syncDirectory(const QString& fileName) {
    const QString path = QFileInfo(fileName).absolutePath();
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fsync(fd) == 0) {
        close(fd);
        return;
    }
    const QString reason = lastError();
    if (fd >= 0)
        close(fd);
    std::fprintf(stderr,
                 "qx-displaycalibration: the settings were written to %s, but %s could not be "
                 "synced to disk (%s): a power cut now may still lose them\n",
                 qPrintable(fileName), qPrintable(path), qPrintable(reason));
    std::fflush(stderr);
}

} // namespace

QString Settings_Check(const QSettings& settings, bool forWriting) {
    const QString fileName = settings.fileName();
    QString why = whyNotReadable(settings);
    if (why.isEmpty() && forWriting)
        why = whyNotWritable(fileName);
    if (why.isEmpty())
        return QString();
    return QStringLiteral("the settings file %1 cannot be used: %2").arg(fileName, why);
}

QString Settings_Sync(QSettings& settings, const std::function<void()>& whileWaiting) {
    const QString fileName = settings.fileName();
    waitForLock(fileName, whileWaiting);
    settings.sync();
    switch (settings.status()) {
    case QSettings::NoError:
        syncDirectory(fileName);
        return QString();
    case QSettings::AccessError: {
        QString why = whyNotWritable(fileName);
        return QStringLiteral("the settings could not be written to %1: %2")
            .arg(fileName, why.isEmpty() ? QStringLiteral("the file cannot be written") : why);
    }
    case QSettings::FormatError:
        return QStringLiteral("the settings could not be written to %1: the existing file is "
                              "not in the expected format")
            .arg(fileName);
    }
    return QStringLiteral("the settings could not be written to %1").arg(fileName);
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

const char* const kConditionKeys[] = {"Panel", "Width", "Height", "Rotate", "Chip", "Time"};

// Absent conditions are removed, so that none are left describing another calibration.
void putConditions(QSettings& settings, const char* group,
                   const std::optional<Settings_Conditions>& c) {
    if (!c) {
        for (const char* key : kConditionKeys)
            settings.remove(keyIn(group, key));
        return;
    }
    settings.setValue(keyIn(group, "Panel"), c->panel);
    settings.setValue(keyIn(group, "Width"), c->width);
    settings.setValue(keyIn(group, "Height"), c->height);
    settings.setValue(keyIn(group, "Rotate"), c->rotate);
    settings.setValue(keyIn(group, "Chip"), c->chip);
    settings.setValue(keyIn(group, "Time"), c->time);
}

} // namespace

const char* const SETTINGS_CONDITIONS_GROUP = "Calibration";

std::optional<Settings_Conditions> Settings_ReadConditions(QSettings& settings, const char* group) {
    Settings_Conditions c;
    bool widthOk = false, heightOk = false, rotateOk = false;
    c.panel = settings.value(keyIn(group, "Panel")).toString();
    c.width = settings.value(keyIn(group, "Width")).toUInt(&widthOk);
    c.height = settings.value(keyIn(group, "Height")).toUInt(&heightOk);
    c.rotate = settings.value(keyIn(group, "Rotate")).toUInt(&rotateOk);
    c.chip = settings.value(keyIn(group, "Chip")).toString();
    c.time = settings.value(keyIn(group, "Time")).toString();
    if (c.panel.isEmpty() || !widthOk || !heightOk || !rotateOk)
        return std::nullopt;
    return c;
}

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

namespace {

// The six values and their conditions at the top level, each value logged, and the calibration
// they replace, when there is one, in the previous group.
void putCalibration(QSettings& settings, const TransformValues& values,
                    const std::optional<Settings_Conditions>& conditions,
                    const std::optional<TransformValues>& replaced,
                    const std::optional<Settings_Conditions>& replacedConditions) {
    if (replaced) {
        putTransform(settings, SETTINGS_PREVIOUS_GROUP, *replaced);
        putConditions(settings, SETTINGS_PREVIOUS_GROUP, replacedConditions);
    }
    for (size_t i = 0; i < values.size(); ++i)
        Settings_StoreTransform(settings, TRANSFORM_KEYS[i], values[i]);
    putConditions(settings, SETTINGS_CONDITIONS_GROUP, conditions);
}

} // namespace

std::optional<TransformValues> Settings_StoreCalibration(QSettings& settings,
                                                         const TransformValues& values,
                                                         const Settings_Conditions& conditions) {
    std::optional<TransformValues> replaced = Settings_ReadTransform(settings, "", nullptr);
    putCalibration(settings, values, conditions, replaced,
                   Settings_ReadConditions(settings, SETTINGS_CONDITIONS_GROUP));
    return replaced;
}

void Settings_ExchangeWithPrevious(QSettings& settings, const TransformValues& current,
                                   const TransformValues& previous) {
    putCalibration(settings, previous, Settings_ReadConditions(settings, SETTINGS_PREVIOUS_GROUP),
                   current, Settings_ReadConditions(settings, SETTINGS_CONDITIONS_GROUP));
}
