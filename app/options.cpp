#include "options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <vector>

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

QString readWholeNumber(const QString& value, int low, int high, int& out) {
    bool ok = false;
    int number = value.toInt(&ok);
    if (!ok || number < low || number > high)
        return QStringLiteral("a whole number from %1 to %2").arg(low).arg(high);
    out = number;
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

// The largest panel's diagonal is under 1000 px; more than that accepts any tap at all.
const double kMaxErrorLimitPx = 1000;
const int kAttemptsLimit = 20;

const std::vector<OptionRow>& optionTable() {
    static const std::vector<OptionRow> table = {
        {{"verify"},
         nullptr,
         "After the calibration, check it on five targets (the four corners inset by 10 % and the "
         "centre) before storing it; calibrate again when it is inaccurate.",
         nullptr,
         [](const QString&, RunOptions& o) {
             o.verify = true;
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
        {{"check"},
         nullptr,
         "Check the stored calibration on the verification targets; store nothing.",
         nullptr,
         [](const QString&, RunOptions& o) {
             o.check = true;
             return QString();
         }},
        {{"show"},
         nullptr,
         "Print the stored calibration and what it means, without touching any device.",
         nullptr,
         [](const QString&, RunOptions& o) {
             o.show = true;
             return QString();
         }},
        {{"restore"},
         nullptr,
         "Exchange the stored calibration with the previous one (a second --restore undoes the "
         "first), without touching any device.",
         nullptr,
         [](const QString&, RunOptions& o) {
             o.restore = true;
             return QString();
         }},
        {{"settings"},
         "FILE",
         "Read and write this INI file instead of the user's own settings.",
         "the user's own, $XDG_CONFIG_HOME/Velmora/embeddedDisplay.conf",
         [](const QString& v, RunOptions& o) {
             if (v.isEmpty())
                 return QStringLiteral("the path of a settings file");
             o.settingsFile = v;
             return QString();
         }},
        {{"json"},
         nullptr,
         "At the end of the run, print one JSON object with its result on standard output.",
         nullptr,
         [](const QString&, RunOptions& o) {
             o.json = true;
             return QString();
         }},
    };
    return table;
}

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
    return given.size() > 1 ? given.join(", ") : QString();
}

void refuse(const QString& text) {
    std::fprintf(stderr, "qx-displaycalibration: %s\n", qPrintable(text));
}

} // namespace

bool Options_Parse(const QCoreApplication& app, RunOptions& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simple application to display calibration for Velmora's control unit (QX5)");
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionRow& row : optionTable())
        parser.addOption(commandLineOption(row));
    parser.process(app);

    for (const OptionRow& row : optionTable()) {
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
    return true;
}
