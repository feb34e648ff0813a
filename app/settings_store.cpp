#include "settings_store.h"

#include "TouchCalibration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

void Settings_StoreTransform(QSettings& settings, const char* key, uint32_t value) {
    // Category "default" without file, line or function in every build type (qDebug would add
    // them in a debug build); a C string key is streamed without quotes.
    QMessageLogger(nullptr, 0, nullptr).debug() << key << value;
    settings.setValue(key, QVariant(static_cast<unsigned int>(value)));
}

QByteArray Settings_UserFile(QString* why) {
    // Where Qt's own settings of the organisation and application lie.
    const char* const relative = "/Velmora/embeddedDisplay.conf";
    QByteArray base = qgetenv("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        const QByteArray home = qgetenv("HOME");
        if (home.isEmpty()) {
            if (why)
                *why = QStringLiteral("cannot tell where the user's settings are: HOME is not set "
                                      "(give --settings FILE)");
            return QByteArray();
        }
        base = home + "/.config";
    }
    return base + relative;
}

namespace {

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString nameOf(const QByteArray& path) {
    return QFile::decodeName(path);
}

QByteArray directoryOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray baseNameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// The file a path's symbolic links lead to, which is the one to replace: replacing the link
// would leave the file it points at, which other programs read, as it was.
QByteArray finalTarget(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        QByteArray link(PATH_MAX, '\0');
        const ssize_t length = readlink(path.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            return path;
        link.truncate(length);
        path = link.startsWith('/') ? link : directoryOf(path) + '/' + link;
    }
    return path;
}

// Qt would replace bytes that are not UTF-8 by U+FFFD when it writes the file back.
QString whyNotUtf8(const QByteArray& contents) {
    qsizetype line = 1, start = 0;
    while (start <= contents.size()) {
        qsizetype end = contents.indexOf('\n', start);
        if (end < 0)
            end = contents.size();
        if (!QByteArrayView(contents.constData() + start, end - start).isValidUtf8())
            return QStringLiteral("line %1 is not UTF-8 text, which the program would not "
                                  "write back as it is")
                .arg(line);
        start = end + 1;
        ++line;
    }
    return QString();
}

// The file's bytes, without blocking on anything that is not a regular file: stat first, and
// opened without waiting for a writer should the name have changed in between. A missing file
// reads as empty.
QString readContents(const QByteArray& path, QByteArray& contents) {
    contents.clear();
    struct stat info;
    if (stat(path.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QString();
        return QStringLiteral("it cannot be looked at (%1)").arg(reason(errno));
    }
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
    const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("it cannot be read (%1)").arg(reason(errno));
    QString why;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        why = QStringLiteral("it is not a regular file");
    char buffer[65536];
    while (why.isEmpty()) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            why = QStringLiteral("it cannot be read (%1)").arg(reason(errno));
        if (got <= 0)
            break;
        contents.append(buffer, got);
    }
    close(fd);
    return why;
}

// Where the private copies of one read or one store lie, removed as soon as Qt no longer needs
// them: once it has read a copy it keeps the contents in memory.
std::unique_ptr<QTemporaryDir> scratchDirectory() {
    return std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                           QStringLiteral("/qx-displaycalibration-XXXXXX"));
}

// A copy of the contents Qt can read, under a random name never given twice (Qt keeps what it
// read of a file by its name for the whole process, and a removed scratch directory's name may
// come round again).
QString copyForQt(const QByteArray& contents, const QTemporaryDir& dir, QString& copy) {
    if (!dir.isValid())
        return QStringLiteral("no private copy of it can be made in %1 (%2)")
            .arg(QDir::tempPath(), dir.errorString());
    copy = dir.filePath(
        QStringLiteral("copy-%1.conf").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
        !file.flush())
        return QStringLiteral("no private copy of it can be made in %1 (%2)")
            .arg(dir.path(), file.errorString());
    return QString();
}

// Qt reads some damaged files without complaint and would write them back altered (a NUL as
// "%00", a byte-order mark as part of the first key), so the bytes are looked at as well as
// Qt's status.
QString whyNotReadable(const QByteArray& contents, QSettings& settings) {
    if (contents.contains('\0'))
        return QStringLiteral("it contains NUL bytes, as a file damaged by a power cut does");
    if (contents.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("it begins with a UTF-8 byte-order mark, which the settings format "
                              "does not allow");
    // Qt parses the keys of a group only when they are first asked for.
    settings.allKeys();
    if (settings.status() == QSettings::FormatError)
        return QStringLiteral("it is not in the settings format");
    if (settings.status() == QSettings::AccessError)
        return QStringLiteral("it cannot be read");
    return whyNotUtf8(contents);
}

// Reads the file into a private copy in dir and opens that with Qt; the copy may go once this
// returns, unless Qt is to write it.
QString readIntoCopy(const QByteArray& path, const QTemporaryDir& dir,
                     std::unique_ptr<QSettings>& settings) {
    QByteArray bytes;
    if (QString why = readContents(path, bytes); !why.isEmpty())
        return why;
    QString copy;
    if (QString why = copyForQt(bytes, dir, copy); !why.isEmpty())
        return why;
    settings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
    return whyNotReadable(bytes, *settings);
}

long nameMax(const QByteArray& directory) {
    const long max = pathconf(directory.constData(), _PC_NAME_MAX);
    return max > 0 ? max : NAME_MAX;
}

// A name in the directory nobody uses, no longer than any file system takes.
QByteArray scratchNameIn(const QByteArray& directory, const char* what) {
    return directory + "/.qx-displaycalibration-" + what + '-' +
           QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// Whether a file of that name can be made in the directory (or, while it does not exist yet, in
// the first directory on the way that does, which the program creates it in).
QString whyNoFileIn(QByteArray directory, const QByteArray& name) {
    struct stat info;
    const QByteArray wanted = directory;
    while (stat(directory.constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return QStringLiteral("%1 cannot be looked at (%2)")
                .arg(nameOf(directory), reason(errno));
        directory = directoryOf(directory);
    }
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a directory").arg(nameOf(directory));
    if (directory != wanted)
        return access(directory.constData(), W_OK | X_OK) == 0
                   ? QString()
                   : QStringLiteral("%1 cannot be written (%2)")
                         .arg(nameOf(directory), reason(errno));
    if (name.size() > nameMax(directory))
        return QStringLiteral("the name %1 is longer than the file system of %2 allows (%3)")
            .arg(nameOf(name), nameOf(directory), reason(ENAMETOOLONG));
    const QByteArray probe = scratchNameIn(directory, "probe");
    const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("no file can be created in %1 (%2)")
            .arg(nameOf(directory), reason(errno));
    close(fd);
    unlink(probe.constData());
    return QString();
}

// Whether the file the path leads to can be created or replaced: a new file appears beside it,
// so its directory must take one, under a name as long as the file's; and the lock file beside
// the path as given (where every Qt program writing the file takes it) must be possible too.
QString whyNotReplaceable(const QByteArray& path) {
    const QByteArray target = finalTarget(path);
    if (target.size() >= PATH_MAX || path.size() + 5 >= PATH_MAX)
        return QStringLiteral("the path is longer than the system allows (%1)")
            .arg(reason(ENAMETOOLONG));
    struct stat info;
    if (stat(target.constData(), &info) == 0 && access(target.constData(), W_OK) != 0)
        return QStringLiteral("the file cannot be written (%1)").arg(reason(errno));
    if (QString why = whyNoFileIn(directoryOf(target), baseNameOf(target)); !why.isEmpty())
        return why;
    return whyNoFileIn(directoryOf(path), baseNameOf(path) + ".lock");
}

const useconds_t kLockPollUs = 50 * 1000;

// Why a lock file cannot be made there, which QLockFile does not tell.
QString whyNoLockFile(const QString& lockName) {
    const QByteArray path = QFile::encodeName(lockName);
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return reason(errno);
    const int failed = write(fd, "0\n", 2) == 2 ? 0 : (errno ? errno : ENOSPC);
    close(fd);
    unlink(path.constData());
    return failed ? reason(failed) : QStringLiteral("the lock could not be taken");
}

// QSettings would wait for the lock without a word, and without noticing anything meanwhile.
// Empty once the lock is held.
QString takeLock(QLockFile& lock, const QString& fileName,
                 const std::function<void()>& whileWaiting) {
    bool said = false;
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError)
            return QStringLiteral("its lock file %1 cannot be made (%2)")
                .arg(lock.fileName(), whyNoLockFile(lock.fileName()));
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
    return QString();
}

// A replaced file is only a directory entry away from the old one until the directory is synced.
// The file has been written by then, so a failure here is said, not taken for a failed write.
void syncDirectory(const QByteArray& directory, const QString& fileName) {
    const int fd = open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fsync(fd) == 0) {
        close(fd);
        return;
    }
    const QString why = reason(errno);
    if (fd >= 0)
        close(fd);
    std::fprintf(stderr,
                 "qx-displaycalibration: the settings were written to %s, but %s could not be "
                 "synced to disk (%s): a power cut now may still lose them\n",
                 qPrintable(fileName), qPrintable(nameOf(directory)), qPrintable(why));
    std::fflush(stderr);
}

QString userName(uid_t uid) {
    const passwd* p = getpwuid(uid);
    return p ? QString::fromLocal8Bit(p->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid) {
    const group* g = getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// The new file takes the old one's owner, group and mode (as root a new one the directory's
// owner and group, as a file made for a service account by its administrator must), so that
// whoever could read the file before still can. What cannot be kept is said in one line.
void takeOwnership(int fd, const struct stat* old, const QByteArray& directory,
                   const QString& fileName) {
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    struct stat dir;
    if (old) {
        mode = old->st_mode & 07777;
        uid = old->st_uid;
        gid = old->st_gid;
    } else if (geteuid() == 0 && stat(directory.constData(), &dir) == 0) {
        uid = dir.st_uid;
        gid = dir.st_gid;
    }
    QStringList lost;
    if (fchown(fd, uid, gid) != 0) {
        struct stat now;
        fstat(fd, &now);
        if (now.st_uid != uid)
            lost << QStringLiteral("owner %1 (it is now %2's)")
                        .arg(userName(uid), userName(now.st_uid));
        if (fchown(fd, uid_t(-1), gid) != 0 && now.st_gid != gid)
            lost << QStringLiteral("group %1 (it is now %2, as you are not a member of %1)")
                        .arg(groupName(gid), groupName(now.st_gid));
    }
    // After the owner: a change of owner clears the set-user and set-group bits.
    fchmod(fd, mode);
    if (!lost.isEmpty()) {
        std::fprintf(stderr,
                     "qx-displaycalibration: warning: the settings file %s could not keep "
                     "its %s\n",
                     qPrintable(fileName), qPrintable(lost.join(QStringLiteral(" or its "))));
        std::fflush(stderr);
    }
}

bool writeAll(int fd, const QByteArray& data, int& error) {
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes nothing without an error is a full device in all but name.
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

// A new file made beside the target: nameless until it is complete where the file system can
// do that, else under a name nobody uses.
int createBeside(const QByteArray& directory, QByteArray& name, bool& anonymous) {
    int fd = open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    anonymous = fd >= 0;
    if (anonymous || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = scratchNameIn(directory, "new");
        fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
        name.clear();
    return fd;
}

// Writes the data into a new file beside the file the path leads to and, once every step has
// been seen to work, puts it in that file's place. Empty on success; otherwise what failed, the
// new file removed and the old one as it was.
QString replaceFile(const QByteArray& path, const QByteArray& data, const QString& fileName) {
    const QByteArray target = finalTarget(path);
    const QByteArray directory = directoryOf(target);
    struct stat old;
    const bool hadFile = stat(target.constData(), &old) == 0;
    if (!hadFile && !QDir().mkpath(nameOf(directory)))
        return QStringLiteral("%1 cannot be created").arg(nameOf(directory));

    QByteArray name;
    bool anonymous = false;
    int fd = createBeside(directory, name, anonymous);
    if (fd < 0)
        return QStringLiteral("no new file can be created in %1 (%2)")
            .arg(nameOf(directory), reason(errno));
    takeOwnership(fd, hadFile ? &old : nullptr, directory, fileName);

    QString failed;
    int error = 0;
    if (!writeAll(fd, data, error))
        failed = QStringLiteral("writing the new contents");
    else if (fdatasync(fd) != 0)
        failed = QStringLiteral("syncing the new contents to disk"), error = errno;
    else if (anonymous) {
        name = scratchNameIn(directory, "new");
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) !=
            0) {
            failed = QStringLiteral("linking the new file into %1").arg(nameOf(directory));
            error = errno;
            name.clear();
        }
    }
    if (close(fd) != 0 && failed.isEmpty())
        failed = QStringLiteral("closing the new file"), error = errno;
    if (failed.isEmpty() && rename(name.constData(), target.constData()) != 0)
        failed = QStringLiteral("putting the new file in the old one's place"), error = errno;
    if (!failed.isEmpty()) {
        if (!name.isEmpty())
            unlink(name.constData());
        return QStringLiteral("%1 failed: %2").arg(failed, reason(error));
    }
    syncDirectory(directory, fileName);
    return QString();
}

// Qt's writer reports no failure of its last flush, so what it wrote is read back and compared
// with what it was given before it can stand for the settings.
QString writtenByQt(QSettings& changed, const QTemporaryDir& dir, QByteArray& contents) {
    changed.sync();
    QFile file(changed.fileName());
    if (changed.status() != QSettings::NoError || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("its new contents could not be made in %1").arg(dir.path());
    contents = file.readAll();
    QString copy;
    if (QString why = copyForQt(contents, dir, copy); !why.isEmpty())
        return why;
    QSettings reread(copy, QSettings::IniFormat);
    const QStringList keys = changed.allKeys();
    bool same = reread.status() == QSettings::NoError && reread.allKeys() == keys;
    for (qsizetype i = 0; same && i < keys.size(); ++i)
        same = reread.value(keys[i]) == changed.value(keys[i]);
    if (!same)
        return QStringLiteral("its new contents could not be made in %1 (they did not read back "
                              "as written)")
            .arg(dir.path());
    return QString();
}

} // namespace

SettingsFile::SettingsFile(const QByteArray& path) : m_path(path) {}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::name() const {
    return nameOf(m_path);
}

QString SettingsFile::open(bool forWriting) {
    QString why = readIntoCopy(m_path, *scratchDirectory(), m_read);
    if (why.isEmpty() && forWriting)
        why = whyNotReplaceable(m_path);
    if (why.isEmpty())
        return QString();
    if (!m_read)
        m_read = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString());
    return QStringLiteral("the settings file %1 cannot be used: %2").arg(name(), why);
}

QSettings& SettingsFile::settings() {
    return *m_read;
}

QString SettingsFile::update(const std::function<bool(QSettings&)>& change,
                             const std::function<void()>& whileWaiting) {
    const QString fileName = name();
    auto failure = [&](const QString& why) {
        return QStringLiteral("the settings could not be written to %1: %2").arg(fileName, why);
    };
    if (QString why = whyNotReplaceable(m_path); !why.isEmpty())
        return failure(why);
    // Beside the name given, where every Qt program writing this file takes it.
    const QDir directory = QFileInfo(fileName).absoluteDir();
    if (!directory.exists() && !QDir().mkpath(directory.path()))
        return failure(QStringLiteral("%1 cannot be created").arg(directory.path()));
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (QString why = takeLock(lock, fileName, whileWaiting); !why.isEmpty())
        return failure(why);

    // What is replaced is what the file holds now, not what it held at start-up.
    // Qt writes this copy, so it stays until the store is done.
    const std::unique_ptr<QTemporaryDir> scratch = scratchDirectory();
    std::unique_ptr<QSettings> copy;
    QByteArray after;
    if (QString why = readIntoCopy(m_path, *scratch, copy); !why.isEmpty())
        return failure(QStringLiteral("the file as it is now cannot be used: %1").arg(why));
    if (!change(*copy))
        return QString();
    if (QString why = writtenByQt(*copy, *scratch, after); !why.isEmpty())
        return failure(why);
    if (QString why = replaceFile(m_path, after, fileName); !why.isEmpty())
        return failure(why);
    m_read = std::move(copy);
    return QString();
}

// ---- The stored calibration and the one before it ---------------------------------------------

const char* const SETTINGS_PREVIOUS_GROUP = "Previous";
const char* const SETTINGS_CONDITION_KEYS[6] = {"Panel",  "Width", "Height",
                                                "Rotate", "Chip",  "Time"};

namespace {

QString keyIn(const char* group, const char* key) {
    return *group ? QStringLiteral("%1/%2").arg(group, key) : QString::fromLatin1(key);
}

void putTransform(QSettings& settings, const char* group, const TransformValues& values) {
    for (size_t i = 0; i < values.size(); ++i)
        settings.setValue(keyIn(group, TRANSFORM_KEYS[i]), QVariant(unsigned(values[i])));
}

void putConditions(QSettings& settings, const char* group, const Settings_Conditions& c) {
    settings.setValue(keyIn(group, "Panel"), c.panel);
    settings.setValue(keyIn(group, "Width"), c.width);
    settings.setValue(keyIn(group, "Height"), c.height);
    settings.setValue(keyIn(group, "Rotate"), c.rotate);
    settings.setValue(keyIn(group, "Chip"), c.chip);
    settings.setValue(keyIn(group, "Time"), c.time);
    settings.setValue(keyIn(group, SETTINGS_METHOD_KEY), c.method);
}

// Every key that goes with a calibration besides its six values.
QStringList keysWithACalibration() {
    QStringList keys;
    for (const char* key : SETTINGS_CONDITION_KEYS)
        keys << QString::fromLatin1(key);
    keys << QString::fromLatin1(SETTINGS_METHOD_KEY);
    return keys;
}

// The conditions of one group as they are written, whatever they say, into another; absent
// ones are removed there, so that none are left describing another calibration.
void moveConditions(QSettings& settings, const QMap<QString, QVariant>& from, const char* to) {
    for (const QString& key : keysWithACalibration()) {
        const QString at = keyIn(to, qPrintable(key));
        auto value = from.find(key);
        if (value == from.end())
            settings.remove(at);
        else
            settings.setValue(at, *value);
    }
}

QMap<QString, QVariant> conditionsIn(QSettings& settings, const char* group) {
    QMap<QString, QVariant> found;
    for (const QString& key : keysWithACalibration()) {
        const QString at = keyIn(group, qPrintable(key));
        if (settings.contains(at))
            found.insert(key, settings.value(at));
    }
    return found;
}

} // namespace

const char* const SETTINGS_CONDITIONS_GROUP = "Calibration";
const char* const SETTINGS_METHOD_KEY = "Method";
const char* const SETTINGS_METHODS[3] = {"Controller", "Points5", "Points9"};

QString Settings_ReadMethod(QSettings& settings, const char* group) {
    return settings.value(keyIn(group, SETTINGS_METHOD_KEY), QStringLiteral("Controller"))
        .toString();
}

std::optional<TransformValues> Settings_ReadTransform(QSettings& settings, const char* group,
                                                      QString* error, const QString& fileName) {
    // The layer's reader, which the applications use too; only the values count here.
    TouchCalibration_t read;
    QString why;
    switch (
        TouchCalibration_Read(settings, QString::fromLatin1(group), fileName, 0, 0, &read, &why)) {
    case TOUCH_CALIBRATION_NONE:
        return std::nullopt;
    case TOUCH_CALIBRATION_UNREADABLE:
        if (error)
            *error = why;
        return std::nullopt;
    case TOUCH_CALIBRATION_USABLE:
    case TOUCH_CALIBRATION_UNUSABLE:
        break;
    }
    TransformValues values;
    std::copy(std::begin(read.transform), std::end(read.transform), values.begin());
    return values;
}

namespace {

// The six values and their conditions at the top level, each value logged, and the calibration
// they replace, when there is one, in the previous group with its conditions as written.
void putCalibration(QSettings& settings, const TransformValues& values,
                    const std::function<void()>& putConditionsOfNew,
                    const std::optional<TransformValues>& replaced,
                    const QMap<QString, QVariant>& replacedConditions) {
    if (replaced) {
        putTransform(settings, SETTINGS_PREVIOUS_GROUP, *replaced);
        moveConditions(settings, replacedConditions, SETTINGS_PREVIOUS_GROUP);
    }
    for (size_t i = 0; i < values.size(); ++i)
        Settings_StoreTransform(settings, TRANSFORM_KEYS[i], values[i]);
    putConditionsOfNew();
}

} // namespace

std::optional<TransformValues> Settings_StoreCalibration(QSettings& settings,
                                                         const TransformValues& values,
                                                         const Settings_Conditions& conditions) {
    std::optional<TransformValues> replaced = Settings_ReadTransform(settings, "", nullptr);
    putCalibration(
        settings, values, [&] { putConditions(settings, SETTINGS_CONDITIONS_GROUP, conditions); },
        replaced, conditionsIn(settings, SETTINGS_CONDITIONS_GROUP));
    return replaced;
}

void Settings_ExchangeWithPrevious(QSettings& settings, const TransformValues& current,
                                   const TransformValues& previous) {
    const QMap<QString, QVariant> currentConditions =
        conditionsIn(settings, SETTINGS_CONDITIONS_GROUP);
    const QMap<QString, QVariant> previousConditions =
        conditionsIn(settings, SETTINGS_PREVIOUS_GROUP);
    putCalibration(
        settings, previous,
        [&] { moveConditions(settings, previousConditions, SETTINGS_CONDITIONS_GROUP); }, current,
        currentConditions);
}
