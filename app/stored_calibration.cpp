/*
 * Reads back the calibration a settings file holds, with the one before it and the conditions it
 * was made under, to print it, restore the earlier one, supply a check or decide that no new
 * calibration is needed. StoredCalibration_Opened has to succeed first, because the show, check
 * and keep paths read the copy that file.settings() holds from open(). Restoring instead goes
 * through file.update(), which reads the file anew under its lock. The caller gets an exit status
 * or a bool, while the values and the result gather in the shared RunReport.
 */
#include "stored_calibration.h"

#include "TouchCalibration.h"
#include "display.h"
#include "displaysettings.h"
#include "exit_status.h"
#include "run_report.h"
#include "settings_store.h"

#include <cmath>

namespace {

// The sizes panelNamed() can find; a stored name that matches none of them counts as no known
// panel.
const PanelSize kPanelSizes[] = {Size_35, Size_43, Size_50, Size_70};

// Compares with the names DisplaySettings gives, letter for letter, so "size_43" does not match
// "Size_43".
std::optional<PanelSize> panelNamed(const QString& name) {
    for (PanelSize size : kPanelSizes) {
        if (DisplaySettings::panelSizeName(size) == name)
            return size;
    }
    return std::nullopt;
}

struct Panel {
    int width, height;
};

// The frame a calibration maps onto: the one it was made in when that is stored, else the one
// the options give.
Panel frameOf(const std::optional<Settings_Conditions>& made,
              const Display_Orientation& orientation) {
    // Also taken when the stored conditions were unusable, since StoredCalibration_Conditions
    // leaves made empty then too.
    if (!made) {
        Display_Frame frame = orientation.frame();
        return {frame.width, frame.height};
    }
    // The stored width and height are those of the unturned panel, so a portrait rotation swaps
    // them: 480 x 272 becomes a frame 272 wide and 480 high.
    if (Display_IsPortrait(made->rotate))
        return {int(made->height), int(made->width)};
    return {int(made->width), int(made->height)};
}

QString conditionsLine(const std::optional<Settings_Conditions>& made) {
    if (!made)
        return QStringLiteral("  made for: not recorded\n");
    return QStringLiteral("  made for: panel %1 (%2 x %3), orientation %4, %5, at %6\n")
        .arg(made->panel)
        .arg(made->width)
        .arg(made->height)
        .arg(made->rotate)
        .arg(made->chip, made->time);
}

// Both calibrations into the report; the status to end with when they cannot be read.
int readBoth(RunReport& report, QSettings& settings, const QString& fileName,
             std::optional<TransformValues>& current, std::optional<TransformValues>& previous) {
    // One error string serves both reads. The previous group is read only if the first read set no
    // error, so the reason reported is the first one met.
    QString error;
    current = Settings_ReadTransform(settings, "", &error, fileName);
    if (error.isEmpty())
        previous = Settings_ReadTransform(settings, SETTINGS_PREVIOUS_GROUP, &error, fileName);
    // Set before the error check, so a failed run still reports whatever could be read.
    report.coefficients = current;
    report.previous = previous;
    // RUN_DONE does not mean that a calibration exists: missing keys are no error and leave the
    // optional empty, so callers test current and previous themselves.
    if (error.isEmpty())
        return RUN_DONE;
    Report_Failure(report, error);
    return RUN_SETTINGS_NOT_WRITTEN;
}

// Hands back the status so that a caller can report and return in one statement; which is the word
// put before "calibration" in the message.
int noCalibration(RunReport& report, const QString& fileName, const char* which) {
    Report_Failure(report,
                   QStringLiteral("there is no %1 calibration in %2 (TransformA to TransformF)")
                       .arg(which, fileName));
    return RUN_NO_CALIBRATION;
}

QString signedNumber(double value) {
    return QString::number(value, 'f', 5);
}

// "+ 0.5" or "- 0.5", for the second and later terms of a sum.
QString term(double value) {
    // The sign becomes the operator and the number is printed without it: -0.5 gives "- 0.50000",
    // not "+ -0.50000".
    return (value < 0 ? QStringLiteral("- ") : QStringLiteral("+ ")) +
           signedNumber(std::fabs(value));
}

QString axis(const char* screen, const char* raw, bool mirrored, double scale) {
    return QStringLiteral("  screen %1 follows raw %2%3, %4 px per raw unit\n")
        .arg(screen, raw, mirrored ? ", mirrored" : "")
        .arg(scale, 0, 'f', 4);
}

// Lists the six values, then the two equations they form, then what these mean for the axes. It
// takes the verdict from m.unusable, so the caller can put in a reason of its own.
QString meaning(const TransformValues& values, const TransformMeaning& m, Panel p) {
    QString text;
    // One index serves the keys, the raw values and the coefficients, so all three must keep the
    // same order. The widths 10 and 12 line the columns up on the right.
    for (size_t i = 0; i < values.size(); ++i)
        text += QStringLiteral("  %1 %2 %3\n")
                    .arg(TRANSFORM_KEYS[i])
                    .arg(values[i], 10)
                    .arg(signedNumber(m.coefficients[i]), 12);
    const auto& k = m.coefficients;
    for (const char* row : {"x", "y"}) {
        // Coefficients 0 to 2 belong to screen x and 3 to 5 to screen y, each as raw x factor, raw
        // y factor and offset. For the y row, at is 3, so the offset is k[5].
        const size_t at = *row == 'x' ? 0 : 3;
        text += QStringLiteral("  screen %1 = %2 * raw x %3 * raw y %4\n")
                    .arg(row, signedNumber(k[at]), term(k[at + 1]), term(k[at + 2]));
    }
    // With swapped axes, screen x follows raw y and screen y follows raw x.
    text += axis("x", m.swapped ? "y" : "x", m.mirroredX, m.scaleX);
    text += axis("y", m.swapped ? "x" : "y", m.mirroredY, m.scaleY);
    text += QStringLiteral("  axes %1, determinant %2\n")
                .arg(m.swapped ? "swapped" : "not swapped", signedNumber(m.determinant));
    if (m.unusable.isEmpty())
        text += QStringLiteral("  usable on the %1 x %2 panel\n").arg(p.width).arg(p.height);
    else
        text += QStringLiteral("  unusable: %1\n").arg(m.unusable);
    return text;
}

// "the controller's own three-dot routine (Controller)".
QString methodLine(const QString& method) {
    // The wording for SETTINGS_METHODS[0]; the tests below go by position, so reordering that
    // array would change which text a method gets.
    QString how = QStringLiteral("the controller's own three-dot routine");
    if (method == QLatin1String(SETTINGS_METHODS[1]))
        how = QStringLiteral("5 targets fitted by least squares");
    else if (method == QLatin1String(SETTINGS_METHODS[2]))
        how = QStringLiteral("9 targets fitted by least squares");
    return QStringLiteral("  made with: %1 (%2)\n").arg(how, method);
}

QString valuesInOneLine(const TransformValues& values) {
    QStringList pairs;
    for (size_t i = 0; i < values.size(); ++i)
        pairs << QStringLiteral("%1=%2").arg(TRANSFORM_KEYS[i]).arg(values[i]);
    return pairs.join(' ');
}

} // namespace

// Ends in one of three ways: made is set, unusable holds a reason, or both are empty, which
// callers take as no conditions recorded. Test unusable before relying on an empty made.
StoredConditions StoredCalibration_Conditions(QSettings& settings, const char* group) {
    // The layer's reader names the conditions beside the top-level values by its empty group.
    const QString layerGroup =
        qstrcmp(group, SETTINGS_CONDITIONS_GROUP) == 0 ? QString() : QString::fromLatin1(group);
    TouchCalibration_t read;
    StoredConditions stored;
    if (TouchCalibration_ReadConditions(settings, layerGroup, &read, &stored.unusable) !=
        TOUCH_CALIBRATION_USABLE)
        return stored;
    // How it was made is this program's own key, which the applications' reader leaves alone.
    const QString method = Settings_ReadMethod(settings, group);
    QStringList methods;
    for (const char* known : SETTINGS_METHODS)
        methods << QString::fromLatin1(known);
    // A calibration stored without the method key passes, because Settings_ReadMethod then answers
    // "Controller".
    if (!methods.contains(method)) {
        stored.unusable = QStringLiteral("%1=%2 is no calibration method this program knows (%3)")
                              .arg(QLatin1String(SETTINGS_METHOD_KEY), method,
                                   methods.join(QStringLiteral(", ")));
        return stored;
    }
    // Filled by position, so the order must follow the fields of Settings_Conditions; width and
    // height have the same type, and the compiler would not notice them exchanged.
    stored.made = Settings_Conditions{read.panel, read.width, read.height, read.rotation,
                                      read.chip,  read.time,  method};
    return stored;
}

int StoredCalibration_Opened(SettingsFile& file, bool forWriting, RunReport& report) {
    // Set before open(), so the report names the file even when opening fails.
    report.settingsFile = file.name();
    const QString problem = file.open(forWriting);
    // No reason is asked for below: a previous calibration that cannot be read leaves
    // report.previous empty and does not end the run.
    if (problem.isEmpty()) {
        // What the file keeps as the previous calibration, unless the run replaces it.
        report.previous = Settings_ReadTransform(file.settings(), SETTINGS_PREVIOUS_GROUP, nullptr);
        return RUN_DONE;
    }
    Report_Failure(report, problem + QStringLiteral("; the file was left as it is"));
    return RUN_SETTINGS_NOT_WRITTEN;
}

// Prints the stored calibration even when it is unusable, and only then ends with
// RUN_CALIBRATION_FAILED. The text goes to out, the failure to the report.
int StoredCalibration_Show(SettingsFile& file, const Display_Orientation& orientation,
                           std::FILE* out, RunReport& report) {
    QSettings& settings = file.settings();
    std::optional<TransformValues> current, previous;
    if (int status = readBoth(report, settings, file.name(), current, previous); status != RUN_DONE)
        return status;
    if (!current)
        return noCalibration(report, file.name(), "stored");
    const StoredConditions made = StoredCalibration_Conditions(settings, SETTINGS_CONDITIONS_GROUP);
    // Without usable stored conditions this is the frame of the given orientation, so the scale
    // and the verdict then depend on the options.
    const Panel p = frameOf(made.made, orientation);
    const TransformMeaning m = Transform_Describe(*current, p.width, p.height);
    // Conditions no panel has leave no frame to judge the calibration in.
    const QString unusable = made.unusable.isEmpty() ? m.unusable : made.unusable;
    QString text = QStringLiteral("Stored calibration in %1:\n").arg(file.name());
    text += made.unusable.isEmpty() ? conditionsLine(made.made)
                                    : QStringLiteral("  made for: %1\n").arg(made.unusable);
    report.method = Settings_ReadMethod(settings, SETTINGS_CONDITIONS_GROUP);
    text += methodLine(report.method);
    // A copy carries the combined reason, so the printed verdict and the exit status below cannot
    // disagree.
    TransformMeaning shown = m;
    shown.unusable = unusable;
    text += meaning(*current, shown, p);
    text += QStringLiteral("Previous calibration: %1\n")
                .arg(previous ? valuesInOneLine(*previous) : QStringLiteral("none"));
    std::fputs(qPrintable(text), out);

    if (unusable.isEmpty())
        return RUN_DONE;
    report.result = QStringLiteral("unusable");
    Report_Failure(
        report,
        QStringLiteral("the stored calibration in %1 is unusable: %2").arg(file.name(), unusable));
    return RUN_CALIBRATION_FAILED;
}

// Exchanges the stored and the previous calibration, so a second restore brings back the first
// state. Both must be there; otherwise nothing is written.
int StoredCalibration_Restore(SettingsFile& file, RunReport& report,
                              const std::function<void()>& whileWaiting) {
    std::optional<TransformValues> current, previous;
    QString restoredMethod;
    // Set inside the callback, because update() reports only its own failures; a missing
    // calibration comes out through this variable.
    int status = RUN_DONE;
    // Read once the lock is held: another run may have stored a calibration since start-up.
    const QString error = file.update(
        [&](QSettings& settings) {
            status = readBoth(report, settings, file.name(), current, previous);
            if (status == RUN_DONE && !current)
                status = noCalibration(report, file.name(), "stored");
            else if (status == RUN_DONE && !previous)
                status = noCalibration(report, file.name(), "previous");
            // Returning false makes update() leave the file unwritten.
            if (status != RUN_DONE)
                return false;
            // Must come before the exchange, after which the previous group holds the method of
            // the calibration just replaced.
            restoredMethod = Settings_ReadMethod(settings, SETTINGS_PREVIOUS_GROUP);
            Settings_ExchangeWithPrevious(settings, *current, *previous);
            return true;
        },
        whileWaiting);
    // Checked before status, since the callback may have succeeded and the writing failed after
    // it.
    if (!error.isEmpty()) {
        Report_Failure(report, error + QStringLiteral("; nothing was changed"));
        return RUN_SETTINGS_NOT_WRITTEN;
    }
    if (status != RUN_DONE)
        return status;
    // Both variables still hold the values from before the exchange, so they go into the report
    // crosswise, replacing what readBoth() put there.
    report.coefficients = previous;
    report.previous = current;
    report.stored = true;
    report.method = restoredMethod;
    return RUN_DONE;
}

int StoredCalibration_ForCheck(SettingsFile& file, TransformValues& values, RunReport& report) {
    std::optional<TransformValues> current, previous;
    if (int status = readBoth(report, file.settings(), file.name(), current, previous);
        status != RUN_DONE)
        return status;
    if (!current)
        return noCalibration(report, file.name(), "stored");
    // Written only on success; on the earlier returns the caller's values stay as they were.
    values = *current;
    report.method = Settings_ReadMethod(file.settings(), SETTINGS_CONDITIONS_GROUP);
    return RUN_DONE;
}

// Fills in the panel and orientation the user did not give from the stored conditions. Options
// that were given win, and a difference brings a warning, not a failure.
int StoredCalibration_UseConditions(SettingsFile& file, RunOptions& options, RunReport& report) {
    const StoredConditions stored =
        StoredCalibration_Conditions(file.settings(), SETTINGS_CONDITIONS_GROUP);
    if (!stored.unusable.isEmpty()) {
        report.result = QStringLiteral("unusable");
        Report_Failure(report,
                       QStringLiteral("the stored calibration in %1 is unusable: %2; nothing was "
                                      "changed")
                           .arg(file.name(), stored.unusable));
        return RUN_CALIBRATION_FAILED;
    }
    // With no conditions recorded there is nothing to fill in, and the options stay as given.
    if (!stored.made)
        return RUN_DONE;
    const Settings_Conditions& made = *stored.made;
    const std::optional<PanelSize> madeFor = panelNamed(made.panel);
    QStringList differ;
    // Must be compared before the options are filled in below. With Size_50 given and Size_43
    // stored, the warning reads "panel Size_50 (stored: Size_43)"; a stored name not in
    // kPanelSizes is not compared.
    if (options.panel && madeFor && *options.panel != *madeFor)
        differ << QStringLiteral("panel %1 (stored: %2)")
                      .arg(DisplaySettings::panelSizeName(*options.panel), made.panel);
    if (options.rotate && *options.rotate != made.rotate)
        differ
            << QStringLiteral("orientation %1 (stored: %2)").arg(*options.rotate).arg(made.rotate);
    // Stays empty when the stored panel name is unknown, so later code cannot count on a panel
    // being set.
    if (!options.panel)
        options.panel = madeFor;
    if (!options.rotate)
        options.rotate = made.rotate;
    if (!differ.isEmpty())
        std::fprintf(stderr,
                     "qx-displaycalibration: warning: checking with %s, not what the stored "
                     "calibration was made for\n",
                     qPrintable(differ.join(QStringLiteral(" and "))));
    return RUN_DONE;
}

// True means the stored calibration fits and the run has nothing left to do; false means
// calibrate, with the reason on standard error. Panel and chip come from the DisplaySettings
// singleton, which must already describe the connected display.
bool StoredCalibration_KeepIfUsable(SettingsFile& file, const Display_Orientation& orientation,
                                    bool recognised, std::FILE* out, RunReport& report) {
    QSettings& settings = file.settings();
    DisplaySettings& constants = DisplaySettings::instance();
    const QString panel = DisplaySettings::panelSizeName(constants.panelSize());
    const uint32_t rotation = orientation.rotation();
    const QString chip = DisplaySettings::chipGenerationName(constants.chipGeneration());
    const QString conditions =
        QStringLiteral("%1, rotation %2, %3").arg(panel).arg(rotation).arg(chip);

    const Display_Frame frame = orientation.frame();
    TouchCalibration_t stored;
    QString why;
    // The checks below apply only to a calibration the reader accepted. They form one chain, so at
    // most one of them sets why.
    const bool usable =
        TouchCalibration_Read(settings, QString(), file.name(), frame.width, frame.height, &stored,
                              &why) == TOUCH_CALIBRATION_USABLE;
    if (usable && !recognised)
        why = QString::asprintf("the controller identified itself as 0x%08X, which is not one "
                                "this program knows",
                                unsigned(constants.detectedChipId()));
    else if (usable && stored.panel.isEmpty())
        why = QStringLiteral("the stored calibration in %1 does not record what it was made for")
                  .arg(file.name());
    else if (usable && !TouchCalibration_Matches(&stored, panel, int(rotation), chip))
        why = QStringLiteral("the stored calibration was made for %1, rotation %2, %3, not for %4")
                  .arg(stored.panel)
                  .arg(stored.rotation)
                  .arg(stored.chip, conditions);
    // The decision rests on why alone: any reason means a new calibration, and the report is left
    // untouched.
    if (!why.isEmpty()) {
        std::fprintf(stderr, "qx-displaycalibration: calibrating: %s\n", qPrintable(why));
        std::fflush(stderr);
        return false;
    }
    report.result = QStringLiteral("kept");
    report.method = Settings_ReadMethod(settings, SETTINGS_CONDITIONS_GROUP);
    report.chip = chip;
    report.chipId = constants.detectedChipId();
    // Creates the six values first, because the copy needs existing elements to write to and the
    // optional may be empty.
    report.coefficients.emplace();
    std::copy(std::begin(stored.transform), std::end(stored.transform),
              report.coefficients->begin());
    std::fprintf(out,
                 "qx-displaycalibration: a usable calibration for %s is stored; nothing to do\n",
                 qPrintable(conditions));
    std::fflush(out);
    return true;
}
