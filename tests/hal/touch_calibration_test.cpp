// The stored calibration as an application loads it: read and judged from the settings file,
// matched against the conditions of this start, and written into the simulated controller.
#include "TouchCalibration.h"
#include "sim_controller.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace eve_test;

namespace {

// The values are signed 16.16 fixed point held as unsigned words. TransformA is 4294932367 - 2^32
// = -34929, about -0.53, and TransformC is 34116777 / 65536, about 520. With raw y at 0, raw x 0
// lands at 520 and raw x 1023 at about -25, so the range spans the 480 pixels in mirrored
// direction.
const uint32_t kValues[6] = {4294932367u, 565, 34116777, 765, 20207, 4292759825u};

// The same six numbers as the settings file holds them. They must stay equal to kValues, against
// which the loaded result is compared.
const char kValuesText[] = "TransformA=4294932367\nTransformB=565\nTransformC=34116777\n"
                           "TransformD=765\nTransformE=20207\nTransformF=4292759825\n";

// A change applies to a key the conditions already have. A key that is not among them matches no
// line and has no effect.
struct Change {
    std::string key, value; // an empty value removes the key
};

// The conditions of the simulated controller's calibration, with some keys changed.
std::string conditions(std::initializer_list<Change> changes = {}) {
    // The leading line break lets the group follow any text, even one that does not end its last
    // line.
    std::string text = "\n[Calibration]\n";
    for (const char* line : {"Chip=EVE_3", "Height=272", "Panel=Size_43", "Rotate=1",
                             "Time=2026-12-18T17:51:39Z", "Width=480"}) {
        // Matching on the key with its equals sign keeps one key from matching another that merely
        // begins the same. {"Rotate", "2"} turns Rotate=1 into Rotate=2, and {"Width", ""} leaves
        // the line out.
        std::string own = line;
        for (const Change& c : changes)
            if (own.rfind(c.key + "=", 0) == 0)
                own = c.value.empty() ? "" : c.key + "=" + c.value;
        if (!own.empty())
            text += own + "\n";
    }
    return text;
}

std::string good() {
    return std::string("[General]\n") + kValuesText + conditions();
}

// Lands only on screen x 300 to 351 and y 0 to 204: on a landscape 480 x 272 frame, not on a
// portrait 272 x 480 one.
const char kNarrow[] =
    "[General]\nTransformA=3277\nTransformB=0\nTransformC=19660800\nTransformD=0\n"
    "TransformE=13107\nTransformF=0\n";

// Each test gets its own temporary directory, which is removed with the fixture, so no settings
// file passes from one test to another.
class Files : public ::testing::Test {
  protected:
    QString write(const std::string& text, const char* name = "embeddedDisplay.conf") {
        const QString path = dir.filePath(name);
        QFile file(path);
        // An ASSERT is not possible in a function that returns a value, so a failed open is
        // recorded and the test goes on.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The size comes from the string and the file is not opened in text mode, so NUL bytes and
        // a byte-order mark arrive unaltered. The local QFile closes on return, so the contents
        // are written out before the caller loads them.
        file.write(text.data(), qint64(text.size()));
        return path;
    }
    QTemporaryDir dir;
};

using TouchCalibrationLoad = Files;
using TouchCalibrationRead = Files;

TEST_F(TouchCalibrationLoad, GivesTheSixValuesAndWhatTheyWereMadeFor) {
    TouchCalibration_t c;
    // The preset text makes it visible whether a successful load writes to the reason at all.
    QString why = "untouched";
    ASSERT_TRUE(TouchCalibration_Load(write(good()), &c, &why)) << why.toStdString();
    EXPECT_EQ(why, "untouched") << "why is only set on a refusal";
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.transform[i], kValues[i]) << "Transform" << char('A' + i);
    EXPECT_EQ(c.panel, "Size_43");
    EXPECT_EQ(c.width, 480u);
    EXPECT_EQ(c.height, 272u);
    EXPECT_EQ(c.rotation, 1u);
    EXPECT_EQ(c.chip, "EVE_3");
    EXPECT_EQ(c.time, "2026-12-18T17:51:39Z");
}

// Another application's Latin-1 text keeps the program from rewriting the file, not an
// application from reading its calibration.
TEST_F(TouchCalibrationLoad, TakesAFileWithOtherKeysThatAreNotUtf8) {
    TouchCalibration_t c;
    QString why;
    // The byte 0xE9 followed by a line break is not valid UTF-8. It stands in a foreign group, so
    // the six values and their conditions must still be read.
    EXPECT_TRUE(TouchCalibration_Load(write(good() + "\n[Kiosk]\nGreeting=caf\xE9\n"), &c, &why))
        << why.toStdString();
    EXPECT_EQ(c.transform[0], kValues[0]);
}

TEST_F(TouchCalibrationLoad, ReadsTheUsersOwnSettingsWhenNoFileIsNamed) {
    // Opening a file for writing does not create missing directories, so the path has to exist
    // first.
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Velmora"));
    write(good(), "config/Velmora/embeddedDisplay.conf");
    setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath("config")), 1);
    TouchCalibration_t c;
    QString why;
    // An empty name selects the per-user file, whose place is worked out from the environment at
    // the time of the call.
    ASSERT_TRUE(TouchCalibration_Load(QString(), &c, &why)) << why.toStdString();
    EXPECT_EQ(c.transform[5], kValues[5]);
    // The same file Qt's own user-scope store would write for the program.
    EXPECT_EQ(QSettings("Velmora", "embeddedDisplay").fileName(),
              dir.filePath("config/Velmora/embeddedDisplay.conf"));

    // Either variable is enough to find the settings, so both must be gone before the load can
    // refuse. The reason names HOME, the fallback of the two.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(TouchCalibration_Load(QString(), &c, &why));
    EXPECT_EQ(why, "cannot tell where the user's settings are: HOME is not set");
}

// Stored by an earlier version: loadable, judged on the panel the store holds, matching nothing.
TEST_F(TouchCalibrationLoad, TakesACalibrationWithoutConditionsOnTheStoresPanel) {
    const QString path = write(std::string("[General]\n") + kValuesText);
    TouchCalibration_t c;
    QString why;
    ASSERT_TRUE(TouchCalibration_Load(path, &c, &why)) << why.toStdString();
    EXPECT_TRUE(c.panel.isEmpty());
    EXPECT_FALSE(TouchCalibration_Matches(&c, "Size_43", 1, "EVE_3"));
    // The fields of a calibration without conditions are blank, so a plain comparison with blank
    // arguments could succeed. It must still count as no match.
    EXPECT_FALSE(TouchCalibration_Matches(&c, "", 0, ""));

    // Screen x 600 to 651 is on the 800 x 480 panel only.
    const QString offRight = write("[General]\nTransformA=3277\nTransformB=0\n"
                                   "TransformC=39321600\nTransformD=0\nTransformE=13107\n"
                                   "TransformF=0\n");
    EXPECT_FALSE(TouchCalibration_Load(offRight, &c, &why));
    EXPECT_TRUE(why.endsWith("onto the 480 x 272 panel")) << why.toStdString();
    // Without recorded conditions the frame comes from the panel in the shared settings. Changing
    // that panel alone makes the same file acceptable.
    DisplaySettings::instance().setPanelSize(Size_50);
    EXPECT_TRUE(TouchCalibration_Load(offRight, &c, &why)) << why.toStdString();
}

// The reason is the end of the message, so a case need not repeat the path, which differs with
// each run.
struct Unusable {
    const char* label;
    std::string contents; // empty: no file at all
    const char* reason;   // after the file's name
};

// Every refusal names the file and says why; the file is left as it was.
TEST_F(TouchCalibrationLoad, RefusesEachUnusableFileWithItsReason) {
    const std::string top = std::string("[General]\n") + kValuesText;
    // Replaces one line of the six values, from the key up to but not including its line break, so
    // the other five stay valid and the refusal can only come from the changed one. The key must
    // occur in the text.
    auto valuesWith = [](const std::string& key, const std::string& value) {
        std::string text = std::string("[General]\n") + kValuesText;
        const size_t at = text.find(key + "=");
        text.replace(at, text.find('\n', at) - at, key + "=" + value);
        return text;
    };
    // The limits, worked out: 4294967296 is 2^32, one more than 32 bits hold. The singular matrix
    // has 65536 x 65536 - 131072 x 32768 = 0. TransformC = 131072000 starts at x 2000, and the raw
    // range takes off about 545, which stays far right of 479. In the portrait frame x ends at
    // 271, left of the 300 where kNarrow begins. The NUL bytes are passed with their length, as a
    // C string would end at the first.
    const Unusable cases[] = {
        {"no file", "", " (TransformA to TransformF)"},
        {"five of the six",
         "[General]\nTransformA=1\nTransformB=2\nTransformC=3\nTransformD=4\n"
         "TransformE=5\n",
         " (TransformA to TransformF)"},
        {"a negative value", valuesWith("TransformC", "-5") + conditions(),
         ": TransformC is \"-5\", not an unsigned 32-bit number"},
        {"more than 32 bits", valuesWith("TransformA", "4294967296") + conditions(),
         ": TransformA is \"4294967296\", not an unsigned 32-bit number"},
        {"not a number", valuesWith("TransformF", "abc") + conditions(),
         ": TransformF is \"abc\", not an unsigned 32-bit number"},
        {"a singular matrix",
         "[General]\nTransformA=65536\nTransformB=131072\nTransformC=0\nTransformD=32768\n"
         "TransformE=65536\nTransformF=0\n" +
             conditions(),
         " is unusable: its matrix cannot be inverted (determinant 0): every touch lands on one "
         "line or one point"},
        {"off the panel", valuesWith("TransformC", "131072000") + conditions(),
         " is unusable: it maps no part of the raw touch range (0 to 1023) onto the 480 x 272 "
         "panel"},
        {"off the portrait frame it was made in", kNarrow + conditions({{"Rotate", "2"}}),
         " is unusable: it maps no part of the raw touch range (0 to 1023) onto the 272 x 480 "
         "panel"},
        {"Rotate 9", top + conditions({{"Rotate", "9"}}),
         " is unusable: Rotate=9 is no orientation (0 to 7)"},
        {"Rotate 3 for EVE_1", top + conditions({{"Rotate", "3"}, {"Chip", "EVE_1"}}),
         " is unusable: Rotate=3 is no orientation an EVE_1 controller has (0 or 1)"},
        {"Width 0", top + conditions({{"Width", "0"}}),
         " is unusable: Width=0 is not the width of the panel Size_43 (480 x 272 px)"},
        {"Width 4294967295", top + conditions({{"Width", "4294967295"}}),
         " is unusable: Width=4294967295 is not the width of the panel Size_43 (480 x 272 px)"},
        {"Height of another panel", top + conditions({{"Height", "480"}}),
         " is unusable: Height=480 is not the height of the panel Size_43 (480 x 272 px)"},
        {"an unknown panel", top + conditions({{"Panel", "Size_99"}}),
         " is unusable: Panel=Size_99 is no panel this program knows (Size_35, Size_43, Size_50, "
         "Size_70)"},
        {"an unknown chip", top + conditions({{"Chip", "EVE_4"}}),
         " is unusable: Chip=EVE_4 is no controller generation this program knows (EVE_1, EVE_2, "
         "EVE_3)"},
        {"conditions without Width", top + conditions({{"Width", ""}}),
         " is unusable: the conditions it was made for lack Calibration/Width"},
        {"a byte-order mark", "\xEF\xBB\xBF" + good(),
         ": it begins with a UTF-8 byte-order mark, which the settings format does not allow"},
        {"a broken group line", top + "[Calibration\nPanel=Size_43\n",
         ": it is not in the settings format"},
        {"NUL bytes", good() + std::string("\0\0\0\0", 4),
         ": it contains NUL bytes, as a file damaged by a power cut does"},
    };
    for (const Unusable& u : cases) {
        SCOPED_TRACE(u.label);
        // A file of its own each: Qt keeps what it parsed while size and time look unchanged.
        const QString path = dir.filePath(u.label);
        // Empty contents mean that the file is never created, so the load meets a path with
        // nothing behind it.
        if (!u.contents.empty())
            write(u.contents, u.label);
        TouchCalibration_t c;
        QString why;
        EXPECT_FALSE(TouchCalibration_Load(path, &c, &why));
        // The two checks together require the path and the exact ending, while the words between
        // them remain free.
        EXPECT_TRUE(why.contains(path)) << why.toStdString();
        EXPECT_TRUE(why.endsWith(QString::fromUtf8(u.reason))) << why.toStdString();
        if (u.contents.empty()) {
            // Loading must not leave an empty settings file behind, which a later start would find
            // in place of none.
            EXPECT_FALSE(QFile::exists(path)) << "a missing file was created";
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The comparison is made on the raw bytes, so even a file rewritten with the same keys
            // in another layout would fail.
            EXPECT_EQ(file.readAll().toStdString(), u.contents) << "the file was changed";
        }
    }
}

// Neither may block the reader or be taken for an empty store.
TEST_F(TouchCalibrationLoad, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
    // Opening a FIFO for reading waits until a writer appears. None ever does here, so a loader
    // that opened it would hang the test instead of failing it.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(mkfifo(qPrintable(fifo), 0600), 0);
    for (const QString& path : {fifo, dir.path()}) {
        TouchCalibration_t c;
        QString why;
        EXPECT_FALSE(TouchCalibration_Load(path, &c, &why));
        EXPECT_EQ(why, QStringLiteral("the settings file %1 cannot be read: it is not a regular "
                                      "file")
                           .arg(path));
    }
}

TEST_F(TouchCalibrationLoad, IsJudgedInTheOrientationItWasMadeIn) {
    TouchCalibration_t c;
    QString why;
    // With Rotate=0 the frame is 480 x 272 and contains x 300 to 351. The same six values are
    // refused with Rotate=2 above, so it is the recorded rotation that decides, not the matrix.
    EXPECT_TRUE(TouchCalibration_Load(write(kNarrow + conditions({{"Rotate", "0"}})), &c, &why))
        << why.toStdString();
}

// The program keeps the calibration a new one replaced in a group, its conditions beside it.
TEST_F(TouchCalibrationRead, ReadsTheCalibrationOfAGroup) {
    QString text = QString::fromStdString(good());
    // Renaming the first group and removing the header of the second puts the values and their
    // conditions side by side in one group, instead of in two.
    text.replace("[General]\n", "[Previous]\n").replace("[Calibration]\n", "");
    QSettings settings(write(text.toStdString()), QSettings::IniFormat);
    TouchCalibration_t c;
    QString why;
    EXPECT_EQ(TouchCalibration_Read(settings, "Previous", "", 480, 272, &c, &why),
              TOUCH_CALIBRATION_USABLE)
        << why.toStdString();
    EXPECT_EQ(c.transform[0], kValues[0]);
    EXPECT_EQ(c.panel, "Size_43");
    // An empty group name means the top level, which Qt stores as [General]. The file now has just
    // [Previous], so the result is NONE, not UNUSABLE.
    EXPECT_EQ(TouchCalibration_Read(settings, "", "", 480, 272, &c, &why), TOUCH_CALIBRATION_NONE);
    EXPECT_EQ(why, QStringLiteral("there is no stored calibration in %1 (TransformA to "
                                  "TransformF)")
                       .arg(settings.fileName()));
    // Settings read from a copy name the file they were copied from.
    TouchCalibration_Read(settings, "", "/home/kiosk/its.conf", 480, 272, &c, &why);
    // The name passed in changes the message alone. The keys still come from the settings object,
    // and no file of that name has to exist.
    EXPECT_EQ(why, "there is no stored calibration in /home/kiosk/its.conf (TransformA to "
                   "TransformF)");
}

// The conditions on their own, as the program shows them beside the six values.
TEST_F(TouchCalibrationRead, TellsRecordedConditionsFromNoneAndFromUnusableOnes) {
    struct Case {
        const char* label;
        std::string contents;
        TouchCalibration_Status_t status;
        const char* why;
        const char* panel;
    };
    const std::string top = std::string("[General]\n") + kValuesText;
    for (const Case& k :
         {Case{"recorded", good(), TOUCH_CALIBRATION_USABLE, "", "Size_43"},
          Case{"none", top, TOUCH_CALIBRATION_NONE, "", ""},
          Case{"unusable", top + conditions({{"Rotate", "9"}}), TOUCH_CALIBRATION_UNUSABLE,
               "Rotate=9 is no orientation (0 to 7)", "Size_43"}}) {
        SCOPED_TRACE(k.label);
        // The label doubles as the file name, so each case parses a fresh file and not what Qt has
        // kept of the one before.
        QSettings settings(write(k.contents, k.label), QSettings::IniFormat);
        TouchCalibration_t c;
        // Unlike a successful load, this call does write to the reason when there is nothing to
        // refuse: both the recorded and the missing conditions must leave it empty.
        QString why = "untouched";
        EXPECT_EQ(TouchCalibration_ReadConditions(settings, "", &c, &why), k.status);
        EXPECT_EQ(why, k.why);
        // The panel is filled in even when the conditions are refused, so a caller can still show
        // what was recorded.
        EXPECT_EQ(c.panel, k.panel);
    }
}

TEST(TouchCalibrationMatches, OnlyTheConditionsItWasMadeFor) {
    // The time is left unset, as it plays no part in the match.
    TouchCalibration_t c;
    c.panel = "Size_43";
    c.width = 480;
    c.height = 272;
    c.rotation = 1;
    c.chip = "EVE_3";
    struct Case {
        const char* panel;
        int rotation;
        const char* chip;
        bool matches;
    };
    // Each failing case differs from the stored conditions in one argument, so a comparison that
    // was left out would be caught. A rotation of -1 equals no stored one, and panel names are
    // compared with regard to case.
    for (const Case& k : {Case{"Size_43", 1, "EVE_3", true}, Case{"Size_50", 1, "EVE_3", false},
                          Case{"Size_43", 0, "EVE_3", false}, Case{"Size_43", 1, "EVE_2", false},
                          Case{"Size_43", -1, "EVE_3", false}, Case{"size_43", 1, "EVE_3", false}})
        EXPECT_EQ(TouchCalibration_Matches(&c, k.panel, k.rotation, k.chip), k.matches)
            << k.panel << " " << k.rotation << " " << k.chip;
}

// ---- Into the controller -------------------------------------------------------------------

class TouchCalibrationApply : public SimulatedController,
                              public ::testing::WithParamInterface<evesim::Chip> {
  protected:
    QTemporaryDir dir;
};

// Each value reaches its register, by the model's own map of the generation, in the order A to
// F, and reads back through the layer.
TEST_P(TouchCalibrationApply, WritesEachValueIntoItsRegister) {
    // The controller must be running as the generation under test before anything is written,
    // since the register addresses depend on it.
    open(GetParam());
    const QString path = dir.filePath("embeddedDisplay.conf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(good().c_str());
    // The file object lives on to the end of the test, so it has to be closed here. Otherwise the
    // text could still be in its buffer when the load reads the file.
    file.close();
    TouchCalibration_t c;
    QString why;
    ASSERT_TRUE(TouchCalibration_Load(path, &c, &why)) << why.toStdString();

    TouchCalibration_Apply(&host, &c);
    Gpu_Hal_Sleep(0); // lets the shim see the last window close
    std::vector<WireAccess> writes = wireWrites();
    // Exactly six writes: a value sent twice or another register touched on the way would change
    // the count. It also guards the indexing below.
    ASSERT_EQ(writes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const std::string name = std::string("REG_TOUCH_TRANSFORM_") + char('A' + i);
        SCOPED_TRACE(name);
        // A name the model does not know yields 0 instead of an access to an empty optional, and
        // the comparison then fails under the register's name.
        EXPECT_EQ(writes[i].address, sim::registerAddress(name).value_or(0));
        // The chip takes the lowest byte first. TransformB = 565 is 0x0235, so the wire carries 35
        // 02 00 00.
        EXPECT_EQ(writes[i].data, (Bytes{uint8_t(kValues[i]), uint8_t(kValues[i] >> 8),
                                         uint8_t(kValues[i] >> 16), uint8_t(kValues[i] >> 24)}));
        // The first look is into the model itself and the second goes over the bus through the
        // layer's own address constant. An error shared by the layer's read and write would pass
        // the second check but not the first.
        EXPECT_EQ(sim::peekRegister(name), kValues[i]);
        EXPECT_EQ(Gpu_Hal_Read32(&host, constant(("__" + name).c_str())), kValues[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryGeneration, TouchCalibrationApply,
    testing::Values(evesim::Chip::EVE_1, evesim::Chip::EVE_2, evesim::Chip::EVE_3),
    [](const testing::TestParamInfo<evesim::Chip>& info) {
        // The generation's name becomes part of the test's name, so a failure tells which
        // controller it concerns.
        return DisplaySettings::chipGenerationName(generationOf(info.param)).toStdString();
    });

} // namespace
