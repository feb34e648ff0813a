/*
 * Turns the record of a run into one line of JSON and writes its failure line to standard error.
 * Report_Failure keeps the message in the record as it prints it, so that Report_Json, called when
 * the run is over, can repeat it. Report_Json hands each optional part to a helper that gives null
 * when the part was never set, so the keys stay the same from run to run. Failure lines and
 * channel lines share one priority prefix, settled once per process.
 */
#include "run_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* usualResult(int status) {
    // The exit status is the index, so a word added or moved here changes what the other statuses
    // print.
    static const char* const words[] = {
        "done",           // 0
        "device-error",   // 1
        "no-answer",      // 2
        "display-error",  // 3
        "failed",         // 4
        "timed-out",      // 5
        "settings-error", // 6
        "no-calibration", // 7
    };
    if (status >= 0 && status < int(std::size(words)))
        return words[status];
    // Above 128 follows the shell's convention of 128 plus the signal number: 130 is an interrupt
    // (128 + 2).
    return status > 128 ? "cancelled" : "error";
}

QJsonValue transformJson(const std::optional<TransformValues>& values) {
    if (!values)
        return QJsonValue::Null;
    QJsonObject object;
    // Widened to 64 bits so that a word with its top bit set stays positive: 0xFFFF0000 is printed
    // as 4294901760, not -65536.
    for (size_t i = 0; i < values->size(); ++i)
        object.insert(TRANSFORM_KEYS[i], qint64((*values)[i]));
    return object;
}

QJsonValue verificationJson(const std::optional<VerificationResult>& v) {
    if (!v)
        return QJsonValue::Null;
    QJsonArray targets;
    for (const TargetResult& t : v->targets)
        targets.append(QJsonObject{{"x", t.x},
                                   {"y", t.y},
                                   {"touched_x", t.touchedX},
                                   {"touched_y", t.touchedY},
                                   {"error_px", t.errorPx}});
    return QJsonObject{{"targets", targets},
                       {"max_error_px", v->maxErrorPx},
                       {"rms_error_px", v->rmsErrorPx},
                       {"threshold_px", v->thresholdPx},
                       {"passed", v->passed}};
}

QJsonValue fitJson(const std::optional<FitReport>& f) {
    if (!f)
        return QJsonValue::Null;
    QJsonArray targets, again;
    for (const TargetResult& t : f->targets)
        targets.append(QJsonObject{{"x", t.x},
                                   {"y", t.y},
                                   {"raw_x", t.touchedX},
                                   {"raw_y", t.touchedY},
                                   {"residual_px", t.errorPx}});
    // The indexes are not checked here: each must be below targets.size().
    for (size_t i : f->shownAgain)
        again.append(QJsonObject{{"x", f->targets[i].x}, {"y", f->targets[i].y}});
    return QJsonObject{
        {"targets", targets}, {"rms_residual_px", f->rmsResidualPx}, {"shown_again", again}};
}

// Whether standard error is the stream JOURNAL_STREAM names (device:inode), as systemd connects
// a service's output to the journal.
bool standardErrorIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st;
    if (stream.isEmpty() || fstat(STDERR_FILENO, &st) != 0)
        return false;
    // The variable is inherited by child processes, so its presence alone proves nothing: with
    // standard error redirected to a file, the numbers differ and no prefix is printed.
    return stream ==
           QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

} // namespace

const char* Report_ErrorPriority() {
    // Looked up at the first call and kept, so redirecting standard error later does not change
    // the prefix.
    static const bool journal = standardErrorIsJournal();
    return journal ? "<3>" : "";
}

bool Report_IsCoefficientLine(const QString& line) {
    return line.startsWith(QLatin1String("Transform"));
}

QString Report_ChannelLine(const QString& line) {
    // The coefficient lines are information; what the layer says on the channel is why it ended.
    return Report_IsCoefficientLine(line) ? line : QLatin1String(Report_ErrorPriority()) + line;
}

void Report_Failure(RunReport& report, const QString& message) {
    // A second failure prints its own line too, but only the last message reaches the report.
    report.message = message;
    std::fprintf(stderr, "%sqx-displaycalibration: %s\n", Report_ErrorPriority(),
                 qPrintable(message));
    std::fflush(stderr);
}

QByteArray Report_Json(const RunReport& report) {
    RunReport r = report;
    // A status still negative becomes 1, hence "device-error" unless a result was set, and any
    // earlier message is replaced. The change is made in the copy, so the caller's record keeps
    // its -1.
    if (r.status < 0) {
        r.status = 1;
        if (!r.platformLines.isEmpty())
            r.message = r.platformLines.join(QStringLiteral("; "));
        else
            r.message = QStringLiteral("the SPI device or the GPIO block could not be opened or "
                                       "used (the reason is on standard error)");
    }
    // QJsonObject keeps its keys sorted, so the order here is not the printed one.
    QJsonObject object{
        {"status", r.status},
        {"result", r.result.isEmpty() ? QString::fromLatin1(usualResult(r.status)) : r.result},
        {"message", r.message.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.message)},
        {"chip", r.chip ? QJsonValue(*r.chip) : QJsonValue(QJsonValue::Null)},
        {"chip_id", r.chipId ? QJsonValue(QString::asprintf("0x%08X", *r.chipId))
                             : QJsonValue(QJsonValue::Null)},
        {"panel", QJsonObject{{"width", r.panelWidth}, {"height", r.panelHeight}}},
        {"coefficients", transformJson(r.coefficients)},
        {"method", r.method.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.method)},
        {"fit", fitJson(r.fit)},
        {"previous", transformJson(r.previous)},
        {"stored", r.stored},
        {"settings_file", r.settingsFile},
        {"verification", verificationJson(r.verification)},
    };
    // Compact output has no line breaks and those within strings are escaped, so a reader can take
    // the report as a single line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
