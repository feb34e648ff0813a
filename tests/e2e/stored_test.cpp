// The real program under evesim with what a settings file holds beside the calibration: stored
// conditions no panel has, a --restore that waits for the lock and is cancelled, and a file name
// that is not text.
#include "checks.h"
#include "harness.h"
#include "storage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kSimArgs = {"--tap-delay", "50"};

// ---- Stored conditions no panel has ------------------------------------------------------------

struct BadCondition {
    const char* label;
    // An empty list leaves the file as the first run stored it. The test takes that as the control
    // case, in which both modes have to succeed.
    std::vector<std::pair<const char*, const char*>> keys; // written over the stored ones
    const char* says;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// namespace of BadCondition. A failure then shows the label instead of a dump of the object's
// bytes.
void PrintTo(const BadCondition& c, std::ostream* os) {
    *os << c.label;
}

class StoredConditions : public ::testing::TestWithParam<std::tuple<BadCondition, const char*>> {};

// Named by key and value, whichever mode reads them, and before any device is opened.
TEST_P(StoredConditions, MakeTheCalibrationUnusable) {
    const auto& [condition, mode] = GetParam();
    // A real run writes the calibration first, so every key that a condition leaves alone holds a
    // value the program stored itself. A refusal can then only come from the keys written over it.
    Sandbox sandbox;
    RunOutcome calibrated = sandbox.run(kSimArgs);
    ASSERT_EQ(calibrated.status, 0) << Run_Describe(calibrated);
    {
        // The block ends before the file is read again because QSettings may hold changes back
        // until it is destroyed. Without it the snapshot and the next run could still see the old
        // values.
        QSettings settings(sandbox.settingsFile(), QSettings::IniFormat);
        for (const auto& [key, value] : condition.keys)
            settings.setValue(QStringLiteral("Calibration/%1").arg(key), value);
    }
    // Taken after the edit, so the comparison below covers the second run alone: neither mode may
    // repair or rewrite the bad value.
    const std::optional<QByteArray> before = sandbox.settingsContents();

    RunOutcome run = sandbox.run(kSimArgs, {mode});
    const bool usable = condition.keys.empty();
    EXPECT_EQ(run.status, usable ? 0 : 4) << Run_Describe(run);
    EXPECT_EQ(sandbox.settingsContents(), before);
    if (std::string(mode) == "--show") {
        EXPECT_NE(run.out.find(usable ? "usable on the 480 x 272 panel" : condition.says),
                  std::string::npos)
            << run.out;
    }
    // The control case stops here, since everything below expects a refusal on standard error.
    if (usable)
        return;
    EXPECT_NE(run.err.find("qx-displaycalibration: the stored calibration in " +
                           sandbox.settingsFile().toStdString() + " is unusable: "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(condition.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("is not accepted"), std::string::npos) << run.err;
    EXPECT_FALSE(anyOpen(run.trace));
}

// Combine crosses the seven conditions with both modes, which makes fourteen tests.
// PortraitOnAnEve1 has to change two keys: a Rotate of 2 lies within 0 to 7 and is wrong only
// together with a controller that has orientations 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Conditions, StoredConditions,
    ::testing::Combine(
        ::testing::Values(
            BadCondition{"AsStored", {}, ""},
            BadCondition{"RotationNine", {{"Rotate", "9"}}, "Rotate=9 is no orientation (0 to 7)"},
            BadCondition{"WidthZero",
                         {{"Width", "0"}},
                         "Width=0 is not the width of the panel Size_43 (480 x 272 px)"},
            BadCondition{"WidthAllOnes", {{"Width", "4294967295"}}, "Width=4294967295 is not"},
            BadCondition{"UnknownPanel", {{"Panel", "Size_99"}}, "Panel=Size_99 is no panel"},
            BadCondition{"UnknownChip", {{"Chip", "EVE_9"}}, "Chip=EVE_9 is no controller"},
            BadCondition{"PortraitOnAnEve1",
                         {{"Chip", "EVE_1"}, {"Rotate", "2"}},
                         "Rotate=2 is no orientation an EVE_1 controller has (0 or 1)"}),
        ::testing::Values("--show", "--check")),
    [](const auto& info) {
        // Test names may not contain dashes, so the mode becomes a word: RotationNine with --check
        // is named RotationNineCheck.
        return std::string(std::get<0>(info.param).label) +
               (std::string(std::get<1>(info.param)) == "--show" ? "Show" : "Check");
    });

// ---- --restore cancelled while it waits ---------------------------------------------------------

// The process this test started last (evesim, which passes signals on to the program).
pid_t childOfThisProcess() {
    // Walks /proc and compares the parent recorded for each process with the pid of this one. The
    // result is -1 when there is no child or /proc cannot be opened.
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    for (dirent* e; proc && (e = readdir(proc));) {
        // Entries such as "self" or "meminfo" turn into 0 here and are skipped, which leaves the
        // process directories.
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        // A process may end between the listing and this read. The text is then empty, no
        // parenthesis is found and the entry is passed over.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name stands in parentheses and may itself hold blanks or parentheses, so
        // parsing starts after the last one. From "42 (a) b) S 7" it reads state S and parent 7.
        const size_t close = text.rfind(')');
        int parent = 0;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            found = std::max(found, pid);
    }
    if (proc)
        closedir(proc);
    return found;
}

TEST(RestoreWaitingForTheLock, IsCancelledBySigtermWithItsLineAndReport) {
    Sandbox sandbox;
    // Two calibrations are needed because the second keeps the first as the previous one, and
    // --restore needs a previous one to exchange.
    RunOutcome first = sandbox.run(kSimArgs), second = sandbox.run(kSimArgs);
    ASSERT_EQ(second.status, 0) << Run_Describe(second);
    const std::optional<QByteArray> before = sandbox.settingsContents();
    // The test holds this lock itself until it returns, so the restore cannot get it and has to
    // keep waiting until the signal arrives.
    QLockFile lock(sandbox.settingsFile() + ".lock");
    ASSERT_TRUE(lock.tryLock(0));

    RunOutcome run;
    // The run blocks its caller, so it gets a thread of its own while this one watches and sends
    // the signal. The thread writes the outcome, which may therefore be read only after the join.
    std::thread restore([&] { run = sandbox.run({}, {"--restore", "--json"}); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t evesim = -1;
    while (std::chrono::steady_clock::now() < giveUp) {
        // Reopened on every pass to see what has been added. The signal must not go out before the
        // waiting message is there, or it would hit the program at some earlier point than the one
        // under test.
        QFile err(sandbox.path("err"));
        if (err.open(QIODevice::ReadOnly) && err.readAll().contains("waiting for the settings"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    evesim = childOfThisProcess();
    if (evesim > 0)
        kill(evesim, SIGTERM);
    // The join has to come before the assertion: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole test program.
    restore.join();
    ASSERT_GT(evesim, 0);

    EXPECT_EQ(run.status, 128 + SIGTERM) << Run_Describe(run);
    EXPECT_NE(run.err.find("qx-displaycalibration: cancelled by SIGTERM"), std::string::npos)
        << run.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(json["status"].toInt(), 128 + SIGTERM) << run.out;
    EXPECT_EQ(json["result"].toString(), "cancelled");
    EXPECT_FALSE(json["stored"].toBool());
    EXPECT_TRUE(json["message"].toString().startsWith("cancelled by SIGTERM"));
    EXPECT_EQ(sandbox.settingsContents(), before);
}

// ---- A file name that is not text
// ----------------------------------------------------------------

// Names in a directory as bytes.
std::vector<std::string> rawEntries(const std::string& directory) {
    // Uses readdir because QDir would decode the names into QString, and a byte that is not valid
    // text would be lost. A directory that cannot be opened gives an empty list.
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    for (dirent* e; dir && (e = readdir(dir));) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    }
    if (dir)
        closedir(dir);
    return names;
}

// Latin-1 "é": the file gets that byte, not U+FFFD.
TEST(SettingsPathBytes, NameTheFileByteForByte) {
    Sandbox sandbox;
    const std::string place = sandbox.path("place").toStdString();
    ASSERT_TRUE(QDir().mkpath(sandbox.path("place")));
    // The escape ends at the dot, which is no hexadecimal digit, so it makes one byte. That byte
    // followed by a dot is not valid UTF-8.
    const std::string name = "caf\xE9.conf";
    RunOutcome run = sandbox.runBytes(kSimArgs, {"--settings", place + "/" + name});
    ASSERT_EQ(run.status, 0) << Run_Describe(run);
    // Comparing the whole listing also shows that no second file, such as one under a converted
    // name, was left beside it.
    EXPECT_EQ(rawEntries(place), std::vector<std::string>{name});
    RunOutcome shown = sandbox.runBytes({}, {"--show", "--settings", place + "/" + name});
    EXPECT_EQ(shown.status, 0) << Run_Describe(shown);
}

// ---- Words that are not options
// ------------------------------------------------------------------

// Still ignored, as before, but each named before anyone taps.
TEST(StrayWords, AreEachNamedInAWarningAndTheRunGoesOn) {
    Sandbox sandbox;
    // The real option between the two stray words must get no warning, so the warnings for 'show'
    // and 'please' are the first two lines.
    RunOutcome run = sandbox.run(kSimArgs, {"show", "--json", "please"});
    EXPECT_EQ(run.status, 0) << Run_Describe(run);
    ASSERT_GE(run.errLines.size(), 2u) << run.err;
    EXPECT_EQ(run.errLines[0], "qx-displaycalibration: warning: ignoring 'show': options begin "
                               "with --");
    EXPECT_EQ(run.errLines[1], "qx-displaycalibration: warning: ignoring 'please': options "
                               "begin with --");
    // The sandbox starts without a calibration, so a settings file here shows that 'show' was not
    // taken for --show and that the run calibrated.
    EXPECT_TRUE(sandbox.settingsContents());
}

} // namespace
