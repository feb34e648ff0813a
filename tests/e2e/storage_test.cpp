// The real program under evesim storing on storage that fails: a file system that fills up and a
// card that fails writes, syncs or renames below the program, a file of another owner, and two
// runs at once. Each failing case leaves the settings file as it was, byte for byte, with its
// owner, group and mode, and leaves nothing beside it.
#include "checks.h"
#include "harness.h"
#include "storage.h"

#include <QDir>
#include <QLockFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kSimArgs = {"--tap-delay", "50"};

// A stored calibration and its predecessor, so that --restore has both, beside other
// applications' keys; long enough to need several pages of a file system.
QByteArray settingsWithBoth() {
    QByteArray text = "[General]\nOwner=kept\nTransformA=65536\nTransformB=0\nTransformC=0\n"
                      "TransformD=0\nTransformE=65536\nTransformF=0\n\n[Previous]\n"
                      "TransformA=131072\nTransformB=0\nTransformC=0\nTransformD=0\n"
                      "TransformE=131072\nTransformF=0\n\n[Other]\n";
    for (int i = 0; text.size() < 12000; ++i)
        text += "Key" + QByteArray::number(i) + "=a value another application keeps here\n";
    return text;
}

enum class Mode { Calibrate, Restore };

QStringList modeArgs(Mode mode, const QString& file) {
    QStringList args = {"--settings", file};
    if (mode == Mode::Restore)
        args << "--restore";
    return args;
}

const char* modeName(Mode mode) {
    return mode == Mode::Calibrate ? "Calibrate" : "Restore";
}

void PrintTo(Mode mode, std::ostream* os) {
    *os << modeName(mode);
}

// What a refused store says after the reason.
const char* unchangedWords(Mode mode) {
    return mode == Mode::Calibrate ? "; the calibration was not saved" : "; nothing was changed";
}

// Status 6, the file and the reason named, the file and its directory as they were.
void expectNothingChanged(const RunOutcome& run, Mode mode, const QString& file,
                          const std::string& reason, const FileState& before,
                          const QStringList& entriesBefore) {
    EXPECT_EQ(run.status, 6) << Run_Describe(run);
    const std::string line =
        "qx-displaycalibration: the settings could not be written to " + file.toStdString() + ": ";
    const size_t at = run.err.find(line);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string said = run.err.substr(at, run.err.find('\n', at) - at);
    EXPECT_NE(said.find(reason), std::string::npos) << said;
    EXPECT_NE(said.find(unchangedWords(mode)), std::string::npos) << said;
    EXPECT_EQ(FileState_Of(file), before);
    EXPECT_EQ(Storage_Entries(QFileInfo(file).path()), entriesBefore);
}

// ---- A file system that fills up ---------------------------------------------------------------

struct Fullness {
    const char* label;
    long pagesLeft; // after the file system has been filled
};

void PrintTo(const Fullness& f, std::ostream* os) {
    *os << f.label;
}

class FullFileSystem : public ::testing::TestWithParam<std::tuple<Fullness, Mode>> {};

// The lock file takes a page; the new settings file needs three.
TEST_P(FullFileSystem, RefusesToStoreAndLeavesTheFileAsItWas) {
    const auto& [fullness, mode] = GetParam();
    Sandbox sandbox;
    std::string why;
    std::optional<Mount> mount = Mount::tmpfs(sandbox.path("small"), 256 * 1024, &why);
    if (!mount)
        GTEST_SKIP() << why;
    const QString file = sandbox.path("small/settings.conf");
    ASSERT_TRUE(Storage_Write(file, settingsWithBoth()));
    ASSERT_TRUE(Storage_Fill(sandbox.path("small/filler"), fullness.pagesLeft));
    const FileState before = FileState_Of(file);
    const QStringList entries = Storage_Entries(sandbox.path("small"));

    RunOutcome run = sandbox.run(kSimArgs, modeArgs(mode, file));
    expectNothingChanged(run, mode, file, "No space left on device", before, entries);
}

INSTANTIATE_TEST_SUITE_P(Room, FullFileSystem,
                         ::testing::Combine(::testing::Values(Fullness{"RoomForTheLockOnly", 1},
                                                              Fullness{"NoRoomAtAll", 0}),
                                            ::testing::Values(Mode::Calibrate, Mode::Restore)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    modeName(std::get<1>(info.param));
                         });

// ---- A card that fails below the program -------------------------------------------------------

struct CardFault {
    const char* label;
    QStringList faults; // faultfs options
    const char* reason;
};

void PrintTo(const CardFault& f, std::ostream* os) {
    *os << f.label;
}

class FailingCard : public ::testing::TestWithParam<std::tuple<CardFault, Mode>> {};

TEST_P(FailingCard, RefusesToStoreAndLeavesTheFileAsItWas) {
    const auto& [fault, mode] = GetParam();
    Sandbox sandbox;
    std::string why;
    std::optional<Mount> mount =
        Mount::faultfs(sandbox.path("backing"), sandbox.path("card"), fault.faults, &why);
    if (!mount)
        GTEST_SKIP() << why;
    const QString file = sandbox.path("card/settings.conf");
    ASSERT_TRUE(Storage_Write(sandbox.path("backing/settings.conf"), settingsWithBoth()));
    const FileState before = FileState_Of(file);
    const QStringList entries = Storage_Entries(sandbox.path("card"));

    RunOutcome run = sandbox.run(kSimArgs, modeArgs(mode, file));
    expectNothingChanged(run, mode, file, fault.reason, before, entries);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingCard,
    ::testing::Combine(
        ::testing::Values(
            CardFault{"WriteNoSpace", {"--write", "ENOSPC"}, "No space left on device"},
            CardFault{"WriteIoError", {"--write", "EIO"}, "Input/output error"},
            CardFault{"WriteOverQuota", {"--write", "EDQUOT"}, "Disk quota exceeded"},
            // The write that fills the card is cut short, the next one fails.
            CardFault{"ShortWriteThenNoSpace",
                      {"--write", "ENOSPC", "--write-after", "5000"},
                      "No space left on device"},
            CardFault{"SyncIoError", {"--fsync", "EIO"}, "Input/output error"},
            CardFault{"RenameIoError", {"--rename", "EIO"}, "Input/output error"}),
        ::testing::Values(Mode::Calibrate, Mode::Restore)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + modeName(std::get<1>(info.param));
    });

// Writes that take a little at a time are no failure: the file comes out whole.
TEST(FailingCard, ShortWritesStillStoreTheWholeFile) {
    Sandbox sandbox;
    std::string why;
    std::optional<Mount> mount =
        Mount::faultfs(sandbox.path("backing"), sandbox.path("card"), {"--short", "100"}, &why);
    if (!mount)
        GTEST_SKIP() << why;
    const QString file = sandbox.path("card/settings.conf");
    const QByteArray seeded = settingsWithBoth();
    ASSERT_TRUE(Storage_Write(sandbox.path("backing/settings.conf"), seeded));

    RunOutcome run = sandbox.run(kSimArgs, modeArgs(Mode::Calibrate, file));
    ASSERT_EQ(run.status, 0) << Run_Describe(run);
    std::optional<CalibrationResult> cal = calibrationResult(run.trace);
    ASSERT_TRUE(cal);
    QSettings stored(file, QSettings::IniFormat);
    const uint32_t replaced[6] = {65536, 0, 0, 0, 65536, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(stored.value(kKeys[i]).toUInt(), cal->coefficients[i]) << kKeys[i];
        EXPECT_EQ(stored.value(QStringLiteral("Previous/%1").arg(kKeys[i])).toUInt(), replaced[i])
            << kKeys[i];
    }
    EXPECT_EQ(stored.value("Owner").toString(), "kept");
    // Every key of the other application survived, the last one included.
    const qsizetype otherKeys = seeded.count("\nKey");
    stored.beginGroup("Other");
    EXPECT_EQ(stored.allKeys().size(), otherKeys);
    EXPECT_EQ(stored.value(QStringLiteral("Key%1").arg(otherKeys - 1)).toString(),
              "a value another application keeps here");
}

// ---- Files of other owners ---------------------------------------------------------------------

// A user with a group of its own, made for one test and removed when it ends.
class TestUser {
  public:
    static std::optional<TestUser> create(const char* role, std::string* why) {
        if (geteuid() != 0) {
            *why =
                "making a test user needs root; this test runs as uid " + std::to_string(geteuid());
            return std::nullopt;
        }
        // Tests run side by side: each process its own names.
        const std::string name = "qx" + std::string(role) + std::to_string(getpid());
        const std::string command =
            "useradd --no-create-home --user-group --shell /usr/sbin/nologin " + name;
        if (std::system(command.c_str()) != 0) {
            *why = "'" + command + "' failed";
            return std::nullopt;
        }
        const passwd* p = getpwnam(name.c_str());
        if (!p) {
            *why = name + " was made but cannot be found";
            return std::nullopt;
        }
        return TestUser(name, p->pw_uid, p->pw_gid);
    }
    TestUser(TestUser&& other) noexcept : name(other.name), uid(other.uid), gid(other.gid) {
        other.name.clear();
    }
    ~TestUser() {
        if (!name.empty())
            if (std::system(("userdel " + name + " 2>/dev/null").c_str()) != 0)
                std::fprintf(stderr, "could not remove the test user %s\n", name.c_str());
    }

    std::string name;
    uid_t uid;
    gid_t gid;

  private:
    TestUser(std::string n, uid_t u, gid_t g) : name(std::move(n)), uid(u), gid(g) {}
};

bool own(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    return chown(name.constData(), uid, gid) == 0 && chmod(name.constData(), mode) == 0;
}

// Root calibrating a service account's file ("sudo qx-displaycalibration --settings
// ~svc/..."): the service must still be able to read it, whether it was there or is new.
TEST(OtherOwner, RootKeepsTheServiceAccountsOwnerGroupAndMode) {
    std::string why;
    std::optional<TestUser> svc = TestUser::create("svc", &why);
    if (!svc)
        GTEST_SKIP() << why;
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing file" : "a new file");
        Sandbox sandbox;
        ASSERT_TRUE(QDir().mkpath(sandbox.path("svc")));
        ASSERT_TRUE(own(sandbox.path("svc"), svc->uid, svc->gid, 0700));
        const QString file = sandbox.path("svc/settings.conf");
        if (existing) {
            ASSERT_TRUE(Storage_Write(file, settingsWithBoth()));
            ASSERT_TRUE(own(file, svc->uid, svc->gid, 0600));
        }
        RunOutcome run = sandbox.run(kSimArgs, modeArgs(Mode::Calibrate, file));
        ASSERT_EQ(run.status, 0) << Run_Describe(run);
        const FileState after = FileState_Of(file);
        ASSERT_TRUE(after.exists);
        EXPECT_EQ(after.uid, svc->uid);
        EXPECT_EQ(after.gid, svc->gid);
        if (existing) {
            EXPECT_EQ(after.mode, 0600u);
        }
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        std::optional<CalibrationResult> cal = calibrationResult(run.trace);
        ASSERT_TRUE(cal);
        EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("TransformA").toUInt(),
                  cal->coefficients[0]);
    }
}

// An owner who is not in the file's group cannot give the new file that group: the file is
// stored, and one line says what was lost.
TEST(OtherOwner, AnOwnerOutsideTheFilesGroupIsToldItWasLost) {
    std::string why;
    std::optional<TestUser> rt = TestUser::create("rt", &why);
    std::optional<TestUser> svc = rt ? TestUser::create("sv", &why) : std::nullopt;
    if (!svc)
        GTEST_SKIP() << why;
    Sandbox sandbox;
    ASSERT_TRUE(QDir().mkpath(sandbox.path("rt")));
    ASSERT_TRUE(own(sandbox.path("rt"), rt->uid, rt->gid, 0755));
    const QString file = sandbox.path("rt/settings.conf");
    ASSERT_TRUE(Storage_Write(file, settingsWithBoth()));
    ASSERT_TRUE(own(file, rt->uid, svc->gid, 0640));
    sandbox.setUser(rt->uid, rt->gid);

    RunOutcome run = sandbox.run(kSimArgs, modeArgs(Mode::Calibrate, file));
    ASSERT_EQ(run.status, 0) << Run_Describe(run);
    const FileState after = FileState_Of(file);
    EXPECT_EQ(after.uid, rt->uid);
    EXPECT_EQ(after.gid, rt->gid);
    EXPECT_EQ(after.mode, 0640u);
    std::vector<std::string> warnings;
    for (const std::string& line : run.errLines) {
        if (line.find("warning") != std::string::npos)
            warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << run.err;
    EXPECT_EQ(warnings[0], "qx-displaycalibration: warning: the settings file " +
                               file.toStdString() + " could not keep its group " + svc->name +
                               " (it is now " + rt->name + ", as you are not a member of " +
                               svc->name + ")");
}

// The link lies in the user's own directory, the file it leads to is writable by the user, but
// the directory of that file takes no new file from the user: refused before anyone taps.
TEST(OtherOwner, ALinkIntoADirectoryTheUserCannotWriteIsRefusedAtOnce) {
    std::string why;
    std::optional<TestUser> user = TestUser::create("ln", &why);
    if (!user)
        GTEST_SKIP() << why;
    Sandbox sandbox;
    ASSERT_TRUE(QDir().mkpath(sandbox.path("own")) && QDir().mkpath(sandbox.path("shared")));
    ASSERT_TRUE(own(sandbox.path("own"), user->uid, user->gid, 0755));
    ASSERT_TRUE(own(sandbox.path("shared"), 0, 0, 0755));
    const QString target = sandbox.path("shared/settings.conf");
    ASSERT_TRUE(Storage_Write(target, settingsWithBoth()));
    ASSERT_TRUE(own(target, 0, 0, 0666));
    const QString link = sandbox.path("own/settings.conf");
    ASSERT_TRUE(QFile::link(target, link));
    const FileState before = FileState_Of(target);
    const QStringList entries = Storage_Entries(sandbox.path("shared"));
    sandbox.setUser(user->uid, user->gid);

    RunOutcome run = sandbox.run(kSimArgs, {"--settings", link});
    EXPECT_EQ(run.status, 6) << Run_Describe(run);
    EXPECT_EQ(run.err, "qx-displaycalibration: the settings file " + link.toStdString() +
                           " cannot be used: no file can be created in " +
                           sandbox.path("shared").toStdString() +
                           " (Permission denied); the file was left as it is\n");
    EXPECT_FALSE(anyOpen(run.trace));
    EXPECT_EQ(FileState_Of(target), before);
    EXPECT_EQ(Storage_Entries(sandbox.path("shared")), entries);
}

// ---- Two runs at once -------------------------------------------------------------------------

// Past the calibration and pausing between looks at a lock it cannot take.
bool waitingForTheLock(const QString& tracePath) {
    QFile file(tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray trace = file.readAll();
    const qsizetype result = trace.indexOf(" CAL RESULT ");
    return result >= 0 && trace.indexOf(" PAUSE ", result) >= 0;
}

std::array<uint32_t, 6> storedIn(const QString& file, const QString& group) {
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(group);
    std::array<uint32_t, 6> values{};
    for (size_t i = 0; i < 6; ++i)
        values[i] = settings.value(kKeys[i]).toUInt();
    return values;
}

// Both runs read the file before either stores; the lock held meanwhile makes them store one
// after the other, as two users tapping at once would, in either order.
TEST(TwoRunsAtOnce, KeepBothCalibrationsOneCurrentAndOnePrevious) {
    Sandbox first, second;
    const QString file = first.path("settings.conf");
    ASSERT_TRUE(Storage_Write(file, settingsWithBoth()));
    QLockFile lock(file + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    RunOutcome runs[2];
    // Taps landing differently give the two runs calibrations of their own.
    std::thread one([&] { runs[0] = first.run({"--tap-delay", "50"}, {"--settings", file}); });
    std::thread two([&] {
        runs[1] = second.run({"--tap-delay", "50", "--tap-error", "6"}, {"--settings", file});
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(waitingForTheLock(first.tracePath()) && waitingForTheLock(second.tracePath())) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.unlock();
    one.join();
    two.join();

    std::optional<CalibrationResult> made[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(runs[i].status, 0) << Run_Describe(runs[i]);
        made[i] = calibrationResult(runs[i].trace);
        ASSERT_TRUE(made[i]);
    }
    ASSERT_NE(made[0]->coefficients, made[1]->coefficients);
    const std::array<uint32_t, 6> current = storedIn(file, ""),
                                  previous = storedIn(file, "Previous");
    const bool firstIsCurrent = current == made[0]->coefficients;
    EXPECT_TRUE(firstIsCurrent || current == made[1]->coefficients);
    EXPECT_EQ(previous, made[firstIsCurrent ? 1 : 0]->coefficients);
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("Owner").toString(), "kept");
}

// ---- Paths refused before the controller is touched ------------------------------------------

struct RefusedPath {
    const char* label;
    // Makes what the path names in `place`; returns the path, or empty with why set to skip.
    std::function<QString(const QString& place, std::optional<Mount>& mount, std::string* why)>
        make;
    const char* reason;
};

void PrintTo(const RefusedPath& r, std::ostream* os) {
    *os << r.label;
}

class RefusedSettingsPath : public ::testing::TestWithParam<RefusedPath> {};

// At once, with status 6, the reason named and nothing changed; a FIFO nobody writes to must not
// hold the run up.
TEST_P(RefusedSettingsPath, EndsBeforeTheControllerIsTouched) {
    const RefusedPath& r = GetParam();
    Sandbox sandbox;
    const QString place = sandbox.path("place");
    ASSERT_TRUE(QDir().mkpath(place));
    std::optional<Mount> mount;
    std::string why;
    const QString path = r.make(place, mount, &why);
    if (path.isEmpty())
        GTEST_SKIP() << why;
    const FileState before = FileState_Of(path);
    const QStringList entries = Storage_Entries(place);

    std::atomic<bool> done{false};
    // Should the run block on the FIFO after all, a writer lets it go on, and the time says so.
    std::thread unblocker([&] {
        const auto start = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close(fd);
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    RunOutcome run = sandbox.run(kSimArgs, {"--settings", path});
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    unblocker.join();

    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(run.status, 6) << Run_Describe(run);
    const std::string expected =
        "qx-displaycalibration: the settings file " + path.toStdString() + " cannot be used: ";
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.errLines.size(), 1u) << run.err;
    EXPECT_TRUE(run.traceOpened);
    EXPECT_FALSE(anyOpen(run.trace));
    EXPECT_EQ(FileState_Of(path), before);
    EXPECT_EQ(Storage_Entries(place), entries);
}

QString needsRoot(std::string* why) {
    *why = "making a device node needs root; this test runs as uid " + std::to_string(geteuid());
    return QString();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedSettingsPath,
    ::testing::Values(
        RefusedPath{"Fifo",
                    [](const QString& place, std::optional<Mount>&, std::string*) {
                        const QString path = place + "/settings.conf";
                        return mkfifo(QFile::encodeName(path).constData(), 0644) == 0 ? path
                                                                                      : QString();
                    },
                    "it is not a regular file"},
        RefusedPath{"DeviceNode",
                    [](const QString& place, std::optional<Mount>&, std::string* why) {
                        const QString path = place + "/settings.conf";
                        if (geteuid() != 0)
                            return needsRoot(why);
                        // The same device as /dev/null.
                        return mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666,
                                     makedev(1, 3)) == 0
                                   ? path
                                   : QString();
                    },
                    "it is not a regular file"},
        RefusedPath{"Socket",
                    [](const QString& place, std::optional<Mount>&, std::string*) {
                        const QString path = place + "/settings.conf";
                        sockaddr_un address{};
                        address.sun_family = AF_UNIX;
                        std::strncpy(address.sun_path, QFile::encodeName(path).constData(),
                                     sizeof address.sun_path - 1);
                        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                        const bool bound =
                            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                        close(fd);
                        return bound ? path : QString();
                    },
                    "it is not a regular file"},
        RefusedPath{"Directory",
                    [](const QString& place, std::optional<Mount>&, std::string*) {
                        const QString path = place + "/settings.conf";
                        return QDir().mkdir(path) ? path : QString();
                    },
                    "it is not a regular file"},
        // The link's own directory can be written, the file it leads to cannot be replaced.
        RefusedPath{"SymlinkIntoADirectoryThatCannotBeWritten",
                    [](const QString& place, std::optional<Mount>& mount, std::string* why) {
                        mount = Mount::tmpfs(place + "/ro", 64 * 1024, why);
                        if (!mount ||
                            !Storage_Write(place + "/ro/settings.conf", kEarlierSettings) ||
                            !mount->makeReadOnly())
                            return QString();
                        const QString link = place + "/settings.conf";
                        return QFile::link(place + "/ro/settings.conf", link) ? link : QString();
                    },
                    "Read-only file system"},
        RefusedPath{"NameLongerThanTheFileSystemAllows",
                    [](const QString& place, std::optional<Mount>&, std::string*) {
                        return place + "/" + QString(300, 'n') + ".conf";
                    },
                    "File name too long"},
        // 252 bytes fit, but not the lock file beside them, 257.
        RefusedPath{"NameWithoutRoomForItsLockFile",
                    [](const QString& place, std::optional<Mount>&, std::string*) {
                        return place + "/" + QString(247, 'n') + ".conf";
                    },
                    ".lock is longer than the file system of"}),
    [](const ::testing::TestParamInfo<RefusedPath>& info) { return info.param.label; });

// A service started without HOME: Qt would take "/" for it and write
// /.config/Velmora/embeddedDisplay.conf, which nobody reads.
TEST(RefusedSettingsPath, WithoutHomeTheRunEndsCreatingNothing) {
    Sandbox sandbox;
    sandbox.setWithoutHome(true);
    const bool rootConfigBefore = QFileInfo::exists("/.config/Velmora");
    const QStringList entries = Storage_Entries(sandbox.path(""));
    RunOutcome run = sandbox.run(kSimArgs);
    EXPECT_EQ(run.status, 6) << Run_Describe(run);
    EXPECT_EQ(run.err, "qx-displaycalibration: cannot tell where the user's settings are: HOME is "
                       "not set (give --settings FILE)\n");
    EXPECT_FALSE(anyOpen(run.trace));
    EXPECT_EQ(QFileInfo::exists("/.config/Velmora"), rootConfigBefore);
    QStringList after = Storage_Entries(sandbox.path(""));
    // What the harness itself leaves.
    for (const char* own : {"out", "err", "trace.txt"})
        after.removeAll(own);
    EXPECT_EQ(after, entries);
}

} // namespace
