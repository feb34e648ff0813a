/*
 * Checks how settings are logged, stored and refused, by driving SettingsFile on real files and
 * comparing both the text it returns and what lies on disk afterwards. Open and update answer with
 * an error text that is empty on success, and update hands a QSettings to a callback whose return
 * value says whether to write. The shared fixture gives a test its own temporary directory and
 * diverts Qt's messages into g_messages until the test ends.
 */
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Holds copies, because the context and its strings are only guaranteed to the handler while it
// runs, and the tests look at the messages later.
struct LoggedMessage {
    QtMsgType type;
    std::string category;
    bool hasContext;
    std::string text;
};

// Global because Qt's message handler is a plain function without a user pointer; SetUp empties
// it, so a test counts from zero.
std::vector<LoggedMessage> g_messages;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_messages.push_back(
        {type, context.category ? context.category : "",
         context.file != nullptr || context.line != 0 || context.function != nullptr,
         text.toStdString()});
}

// Truncates an existing file. A failed open ends just this helper, not the calling test; the
// destructor closes and so flushes the file before the caller looks at it.
void writeFileIn(const QString& path, const QByteArray& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        g_messages.clear();
        previous = qInstallMessageHandler(captureMessage);
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    QString fileName() const { return dir.filePath("store.conf"); }

    QTemporaryDir dir;
    // Stays null when SetUp stops at an invalid directory. TearDown still runs then, and a null
    // handler makes Qt go back to its default one.
    QtMessageHandler previous = nullptr;
};

struct TransformCase {
    const char* key;
    uint32_t value;
    const char* line;
};

void PrintTo(const TransformCase& c, std::ostream* os) {
    *os << c.line;
}

class StoreTransform : public SettingsStoreTest,
                       public ::testing::WithParamInterface<TransformCase> {};

// The raw register bits come out unsigned, never with a minus sign.
TEST_P(StoreTransform, LogsOneLineThenStoresTheRawBitsAsUnsigned) {
    const TransformCase& c = GetParam();
    SettingsFile store(QFile::encodeName(fileName()));
    ASSERT_EQ(store.open(true).toStdString(), "");
    // The checks inside the callback are EXPECTs: an ASSERT returns without a value, which a
    // callback returning bool cannot do.
    const QString error = store.update([&](QSettings& settings) {
        Settings_StoreTransform(settings, c.key, c.value);

        EXPECT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages.at(0).type, QtDebugMsg);
        EXPECT_EQ(g_messages.at(0).category, "default");
        EXPECT_FALSE(g_messages.at(0).hasContext);
        EXPECT_EQ(g_messages.at(0).text, c.line);

        // Asked of the same QSettings before it is written out, so the value still has the type it
        // was stored with. Text read from a file would no longer tell unsigned from signed.
        QVariant stored = settings.value(c.key);
        EXPECT_EQ(stored.typeId(), QMetaType::UInt);
        EXPECT_EQ(stored.toUInt(), c.value);
        return true;
    });
    ASSERT_EQ(error.toStdString(), "");
    QFile file(fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string text = file.readAll().toStdString();
    // A top-level key lives in the file's [General] section.
    EXPECT_EQ(text, "[General]\n" + std::string(c.key) + "=" + std::to_string(c.value) + "\n");
}

// The last two have the top bit set: taken as int, 0xFFFFFFFF would be stored as -1 and 0x80000000
// as -2147483648.
INSTANTIATE_TEST_SUITE_P(
    Values, StoreTransform,
    ::testing::Values(TransformCase{"TransformA", 65536, "TransformA 65536"},
                      TransformCase{"TransformB", 0, "TransformB 0"},
                      TransformCase{"TransformC", 0xFFFFFFFFu, "TransformC 4294967295"},
                      TransformCase{"TransformD", 0x80000000u, "TransformD 2147483648"}));

// Tests run as root, so permissions cannot make the store unwritable: a configuration directory
// below a regular file can be neither created nor written.
TEST_F(SettingsStoreTest, UpdateReportsTheFileAndWhyWhenTheStoreCannotBeWritten) {
    QString blocker = dir.filePath("not-a-directory");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Qt derives the folder of user settings from this variable, so it is set before the first
    // object below is built. It stays set for the rest of the process; the other tests name their
    // files by full path.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", qPrintable(blocker + "/config"), 1), 0);

    // Where Qt's own settings of the organisation and application would be.
    QString expectedFile = QSettings("Velmora", "embeddedDisplay").fileName();
    // Stops here if Qt did not take the variable up, before update could touch the real settings
    // of the user running the tests.
    ASSERT_EQ(expectedFile, blocker + "/config/Velmora/embeddedDisplay.conf");
    SettingsFile store(Settings_UserFile(nullptr));
    ASSERT_EQ(store.name(), expectedFile);
    std::string error = store
                            .update([](QSettings& settings) {
                                Settings_StoreTransform(settings, "TransformA", 7);
                                return true;
                            })
                            .toStdString();

    EXPECT_NE(error.find(expectedFile.toStdString()), std::string::npos) << error;
    EXPECT_NE(error.find(blocker.toStdString() + " is not a directory"), std::string::npos)
        << error;
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "x");
}

// A link stays a link: the file it leads to, which other programs read, is replaced; and a
// change that asks for nothing to be written writes nothing.
TEST_F(SettingsStoreTest, UpdateReplacesTheFileALinkLeadsToAndWritesNothingWhenAskedTo) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    writeFileIn(dir.filePath("real/store.conf"), "[General]\nOwner=kept\n");
    ASSERT_TRUE(QFile::link("real/store.conf", fileName()));
    SettingsFile store(QFile::encodeName(fileName()));
    ASSERT_EQ(store.open(true).toStdString(), "");
    struct stat before {};
    // stat follows the link, so the inode is that of the real file. A file renamed over it would
    // bring another inode, which is how the callback's false is shown to have replaced nothing.
    ASSERT_EQ(stat(QFile::encodeName(fileName()).constData(), &before), 0);

    EXPECT_EQ(store.update([](QSettings&) { return false; }).toStdString(), "");
    struct stat unchanged {};
    ASSERT_EQ(stat(QFile::encodeName(fileName()).constData(), &unchanged), 0);
    EXPECT_EQ(unchanged.st_ino, before.st_ino);

    EXPECT_EQ(store
                  .update([](QSettings& s) {
                      Settings_StoreTransform(s, "TransformA", 5);
                      return true;
                  })
                  .toStdString(),
              "");
    EXPECT_TRUE(QFileInfo(fileName()).isSymLink());
    QFile real(dir.filePath("real/store.conf"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    EXPECT_EQ(real.readAll(), "[General]\nOwner=kept\nTransformA=5\n");
    // Hidden files are listed too, so a leftover temporary or lock file would fail this.
    EXPECT_EQ(QDir(dir.filePath("real")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"store.conf"});
}

// A store can be read when its file, if there is one, holds what Qt reads back unchanged, and
// written when the file, or the first directory that exists on the way to it, can be written; the
// check itself creates nothing.
struct CheckCase {
    const char* label;
    std::function<void(const QString& dir)> prepare; // the file is dir/config/store.conf
    const char* forReading;                          // the reason, empty when usable; %1: dir
    const char* forWriting;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

class SettingsCheck : public SettingsStoreTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SettingsCheck, NamesTheFileAndWhyItCannotBeUsed) {
    const CheckCase& c = GetParam();
    c.prepare(dir.path());
    const QString file = dir.filePath("config/store.conf");
    // False for NotThereYet alone: there config must still be missing after both opens.
    const bool existed = QFileInfo::exists(dir.filePath("config"));
    for (bool forWriting : {false, true}) {
        SettingsFile store(QFile::encodeName(file));
        SCOPED_TRACE(forWriting ? "for writing" : "for reading");
        const QString reason = QString::fromUtf8(forWriting ? c.forWriting : c.forReading);
        // For BelowARegularFile and a directory D, the writing case becomes "the settings file
        // D/config/store.conf cannot be used: D/config is not a directory". A reason without %1
        // comes back from arg unchanged.
        const QString expected = reason.isEmpty()
                                     ? QString()
                                     : QStringLiteral("the settings file %1 cannot be used: %2")
                                           .arg(file, reason.arg(dir.path()));
        EXPECT_EQ(store.open(forWriting).toStdString(), expected.toStdString());
    }
    EXPECT_EQ(QFileInfo::exists(dir.filePath("config")), existed);
}

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SettingsCheck,
    ::testing::Values(
        CheckCase{"NotThereYet", [](const QString&) {}, "", ""},
        CheckCase{"OtherGroupsAndKeys",
                  [](const QString& d) {
                      QDir(d).mkdir("config");
                      writeFile(d + "/config/store.conf", "[General]\nOwner=kept\n[Panel]\nB=8\n");
                  },
                  "", ""},
        // Tests run as root: a regular file on the way, not permissions, keeps it from being made.
        CheckCase{"BelowARegularFile", [](const QString& d) { writeFile(d + "/config", "x"); }, "",
                  "%1/config is not a directory"},
        CheckCase{"DirectoryInItsPlace",
                  [](const QString& d) { QDir(d).mkpath("config/store.conf"); },
                  "it is not a regular file", "it is not a regular file"},
        // Qt reads the group names at once but the keys only when asked for them.
        CheckCase{"Latin1Value",
                  [](const QString& d) {
                      QDir(d).mkdir("config");
                      writeFile(d + "/config/store.conf", "[General]\nA=1\nB=caf\xE9\n");
                  },
                  "line 3 is not UTF-8 text, which the program would not write back as it is",
                  "line 3 is not UTF-8 text, which the program would not write back as it is"},
        CheckCase{"KeyLineOfBinaryBytes",
                  [](const QString& d) {
                      QDir(d).mkdir("config");
                      // The second line has no equals sign, so it is no key line. Its bytes are
                      // not UTF-8 either: the format reason is the one reported.
                      writeFile(d + "/config/store.conf", "[General]\n\x89\xD3\xA7\xC2\n");
                  },
                  "it is not in the settings format", "it is not in the settings format"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.label; });

} // namespace
