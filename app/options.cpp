#include "options.h"

#include "display.h"
#include "run_report.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Reads an option's value into the options; empty on success, otherwise what was expected. A
// flag's reader is called with an empty value when the flag is given.
typedef QString (*ReadOption)(const QString& value, RunOptions& options);

struct OptionRow {
    QStringList names;
    const char* valueName;    // nullptr: a flag without a value
    const char* description;  // the help text
    const char* defaultValue; // shown in the help; nullptr when there is none to show
    ReadOption read;
};

// Into an int, a uint32_t or an optional one; the member keeps its value when refused.
template <typename Number>
QString readWholeNumber(const QString& value, int low, int high, Number& out) {
    bool ok = false;
    int number = value.toInt(&ok);
    if (!ok || number < low || number > high)
        return QStringLiteral("a whole number from %1 to %2").arg(low).arg(high);
    out = Number(number);
    return QString();
}

QString readPositive(const QString& value, double high, double& out) {
    bool ok = false;
    double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number <= 0 || number > high)
        return QStringLiteral("a number of pixels above 0 and at most %1").arg(high);
    out = number;
    return QString();
}

// Any path but an empty one; what it is the path of goes into the refusal.
QString readPath(const QString& value, const char* of, QString& out) {
    if (value.isEmpty())
        return QStringLiteral("the path of %1").arg(QLatin1String(of));
    out = value;
    return QString();
}

struct PanelName {
    const char* inches;
    PanelSize size;
};

const PanelName kPanelNames[] = {
    {"3.5", Size_35},
    {"4.3", Size_43},
    {"5", Size_50},
    {"7", Size_70},
};

QString readPanel(const QString& value, RunOptions& options) {
    QStringList names;
    for (const PanelName& p : kPanelNames) {
        if (value == QLatin1String(p.inches)) {
            options.panel = p.size;
            return QString();
        }
        names << p.inches;
    }
    return QStringLiteral("one of %1 (the panel's size in inches)").arg(names.join(", "));
}

// A day: longer is no bound in practice, and 0 says so.
const uint32_t kTimeoutLimitS = 24 * 60 * 60;

// Every EVE generation takes up to 30 MHz once its clock runs, but only up to 11 MHz before,
// and the wake-up goes over the same link at the same speed.
const int kSpiHzLimit = 11000000;
// The GPIO lines a BCM283x board brings out on its header.
const int kLastHeaderGpio = 27;

// The largest panel's diagonal is under 1000 px; more than that accepts any tap at all.
const double kMaxErrorLimitPx = 1000;
const int kAttemptsLimit = 20;

// A flag's reader: the flag sets its member.
template <bool RunOptions::*flag> QString setFlag(const QString&, RunOptions& options) {
    options.*flag = true;
    return QString();
}

// A GPIO line's reader: one of the header's lines into its member.
template <int RunOptions::*line> QString readGpioLine(const QString& value, RunOptions& options) {
    return readWholeNumber(value, 0, kLastHeaderGpio, options.*line);
}

// Every option of the program, in the order --help lists them.
const OptionRow kOptions[] = {
    {{"verify"},
     nullptr,
     "After the calibration, check it on five targets (the four corners inset by 10 % and the "
     "centre) before storing it; calibrate again when it is inaccurate.",
     nullptr,
     setFlag<&RunOptions::verify>},
    {{"points"},
     "N",
     "Calibrate on N targets of the program's own instead of the controller's three dots: 5 "
     "(the corners inset by 5 % and the centre) or 9 (a 3 x 3 grid at 5, 50 and 95 %), fitted "
     "by least squares; a tap that disagrees with the others is asked for again, once.",
     nullptr,
     [](const QString& v, RunOptions& o) {
         if (v != QLatin1String("5") && v != QLatin1String("9"))
             return QStringLiteral("5 or 9 (the number of targets)");
         o.points = v.toInt();
         return QString();
     }},
    {{"max-error"},
     "PX",
     "The largest error in pixels a verification target may have for the calibration to "
     "pass.",
     "2.5 % of the panel's diagonal, 14 on 480 x 272",
     [](const QString& v, RunOptions& o) {
         return readPositive(v, kMaxErrorLimitPx, o.maxErrorPx);
     }},
    {{"attempts"},
     "N",
     "How many calibrations in all --verify makes before it gives up.",
     "3",
     [](const QString& v, RunOptions& o) {
         return readWholeNumber(v, 1, kAttemptsLimit, o.attempts);
     }},
    {{"if-needed"},
     nullptr,
     "Calibrate only when no usable calibration made for this panel, orientation and "
     "controller is stored; otherwise end at once with status 0.",
     nullptr,
     setFlag<&RunOptions::ifNeeded>},
    {{"check"},
     nullptr,
     "Check the stored calibration on the verification targets; store nothing.",
     nullptr,
     setFlag<&RunOptions::check>},
    {{"show"},
     nullptr,
     "Print the stored calibration and what it means, without touching any device.",
     nullptr,
     setFlag<&RunOptions::show>},
    {{"restore"},
     nullptr,
     "Exchange the stored calibration with the previous one (a second --restore undoes the "
     "first), without touching any device.",
     nullptr,
     setFlag<&RunOptions::restore>},
    {{"settings"},
     "FILE",
     "Read and write this INI file instead of the user's own settings.",
     "the user's own, $XDG_CONFIG_HOME/Velmora/embeddedDisplay.conf",
     [](const QString& v, RunOptions& o) {
         QString path;
         QString expected = readPath(v, "a settings file", path);
         o.settingsFile = QFile::encodeName(path);
         return expected;
     }},
    {{"json"},
     nullptr,
     "At the end of the run, print one JSON object with its result on standard output.",
     nullptr,
     setFlag<&RunOptions::json>},
    {{"panel"},
     "INCHES",
     "The panel's size: 3.5 (320 x 240), 4.3 (480 x 272), 5 or 7 (800 x 480).",
     "4.3",
     readPanel},
    {{"rotate"},
     "N",
     "The display orientation the applications use, in which the calibration is made: 0 or "
     "1 (turned by 180 degrees) on FT80x, 0-7 on FT81x and BT81x (2 and 3 portrait, 4-7 the "
     "same mirrored).",
     "the panel's own, 1 on 4.3",
     [](const QString& v, RunOptions& o) {
         return readWholeNumber(v, 0, int(DISPLAY_LAST_ROTATION), o.rotate);
     }},
    {{"detect"},
     nullptr,
     "Wake the controller, print its generation, identification, touch engine and the panel "
     "asked for on one line, and stop without calibrating.",
     nullptr,
     setFlag<&RunOptions::detect>},
    {{"spi-device"},
     "PATH",
     "The spidev node the display module is wired to.",
     SPI_DEFAULT_DEVICE,
     [](const QString& v, RunOptions& o) { return readPath(v, "a spidev node", o.spiDevice); }},
    {{"spi-hz"},
     "N",
     "The SPI clock in Hz; the controllers take at most 11 MHz while they wake up.",
     "3000000",
     [](const QString& v, RunOptions& o) { return readWholeNumber(v, 1, kSpiHzLimit, o.spiHz); }},
    {{"cs-gpio"},
     "N",
     "The GPIO line of the module's chip select.",
     "5",
     readGpioLine<&RunOptions::csGpio>},
    {{"pd-gpio"},
     "N",
     "The GPIO line of the module's power-down input.",
     "19",
     readGpioLine<&RunOptions::pdGpio>},
    {{"timeout"},
     "SECONDS",
     "How long the user has for the calibration's taps (and for each verification target); "
     "0: no bound, so nothing ends a run nobody attends.",
     "300",
     [](const QString& v, RunOptions& o) {
         return readWholeNumber(v, 0, int(kTimeoutLimitS), o.timeoutS);
     }},
};

QCommandLineOption commandLineOption(const OptionRow& row) {
    QString description = QString::fromUtf8(row.description);
    if (row.defaultValue) {
        if (description.endsWith('.'))
            description.chop(1);
        description += QStringLiteral(" (default: %1).").arg(QString::fromUtf8(row.defaultValue));
    }
    if (!row.valueName)
        return QCommandLineOption(row.names, description);
    return QCommandLineOption(row.names, description, QString::fromUtf8(row.valueName));
}

QString modes(const RunOptions& o) {
    QStringList given;
    if (o.check)
        given << "--check";
    if (o.show)
        given << "--show";
    if (o.restore)
        given << "--restore";
    if (o.detect)
        given << "--detect";
    if (o.ifNeeded)
        given << "--if-needed";
    return given.size() > 1 ? given.join(", ") : QString();
}

void refuse(const QString& text) {
    std::fprintf(stderr, "%sqx-displaycalibration: %s\n", Report_ErrorPriority(), qPrintable(text));
}

// An option given where the mode asked for does nothing with it: refused like modes that clash,
// since whoever gave it expects it to count.
QString withoutEffect(const QCommandLineParser& parser, const RunOptions& o) {
    const bool measures = o.verify || o.check;
    for (const char* name : {"attempts", "max-error"}) {
        if (parser.isSet(QLatin1String(name)) && !measures)
            return QStringLiteral("--%1 has no effect without --verify or --check; give one of "
                                  "them, or leave --%1 out")
                .arg(QLatin1String(name));
    }
    if (o.verify && (o.show || o.restore))
        return QStringLiteral("--verify has no effect with %1, which calibrates nothing; leave "
                              "one of them out")
            .arg(o.show ? "--show" : "--restore");
    if (o.points && (o.check || o.show || o.restore || o.detect))
        return QStringLiteral("--points has no effect with %1, which calibrates nothing; leave "
                              "one of them out")
            .arg(o.check     ? "--check"
                 : o.show    ? "--show"
                 : o.restore ? "--restore"
                             : "--detect");
    return QString();
}

// The value of the last --settings as the process got it, when the parser's reading of it
// (decoded as text) names the same file: a name need not be text.
std::optional<QByteArray> rawSettingsPath(const QList<QByteArray>& arguments,
                                          const QString& parsed) {
    std::optional<QByteArray> found;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& a = arguments[i];
        if (a == "--")
            break;
        if (a == "--settings" && i + 1 < arguments.size())
            found = arguments[++i];
        else if (a.startsWith("--settings="))
            found = a.mid(int(sizeof "--settings=") - 1);
    }
    if (found && QFile::decodeName(*found) == parsed)
        return found;
    return std::nullopt;
}

} // namespace

bool Options_Parse(const QCoreApplication& app, RunOptions& options,
                   const QList<QByteArray>& rawArguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simple application to display calibration for Velmora's control unit (QX5)");
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionRow& row : kOptions)
        parser.addOption(commandLineOption(row));
    parser.process(app);

    for (const OptionRow& row : kOptions) {
        const QString& name = row.names.first();
        if (!parser.isSet(name))
            continue;
        // A value given twice: the last one counts, as for most programs.
        QString value = row.valueName ? parser.value(name) : QString();
        QString expected = row.read(value, options);
        if (!expected.isEmpty()) {
            refuse(
                QStringLiteral("--%1 %2 is not accepted; expected %3").arg(name, value, expected));
            return false;
        }
    }
    if (QString clash = modes(options); !clash.isEmpty()) {
        refuse(QStringLiteral("%1 cannot be combined; give one of them").arg(clash));
        return false;
    }
    if (QString idle = withoutEffect(parser, options); !idle.isEmpty()) {
        refuse(idle);
        return false;
    }
    if (parser.isSet(QStringLiteral("settings"))) {
        if (auto raw = rawSettingsPath(rawArguments, parser.value(QStringLiteral("settings"))))
            options.settingsFile = *raw;
    }
    // Before anyone taps: "qx-displaycalibration show" calibrates.
    for (const QString& word : parser.positionalArguments())
        std::fprintf(stderr,
                     "qx-displaycalibration: warning: ignoring '%s': options begin with --\n",
                     qPrintable(word));
    if (options.csGpio == options.pdGpio) {
        refuse(QStringLiteral("--cs-gpio and --pd-gpio both name GPIO %1; the chip select and "
                              "the power-down line need a line each")
                   .arg(options.csGpio));
        return false;
    }
    return true;
}
