#pragma once

// What a run found and how it ended, printed as one JSON object on standard output when the run
// ends (--json).

#include "touch_transform.h"
#include "verification.h"

#include <QString>
#include <QStringList>

#include <optional>

// A calibration fitted to the program's own targets: each target with its raw tap and residual,
// their RMS, and the targets shown again.
struct FitReport {
    std::vector<TargetResult> targets; // touchedX, touchedY: raw; errorPx: the residual
    double rmsResidualPx = 0;
    std::vector<size_t> shownAgain; // indexes into targets, in the order shown again
};

struct RunReport {
    // Until a run sets it, the run can only have been ended by the host platform layer, which
    // exits with status 1 when a device cannot be opened or used; printed as that.
    int status = -1;
    QString result;  // one word; empty: the usual word for the status
    QString message; // the failure line; empty for none
    // What the platform layer said on Qt's debug channel, which is its reason when it ends the
    // process itself (the SPI device's path and why it could not be opened).
    QStringList platformLines;
    std::optional<QString> chip;
    std::optional<uint32_t> chipId;
    int panelWidth = 0, panelHeight = 0;
    std::optional<TransformValues> coefficients;
    QString method; // how the coefficients were made ("Controller", "Points5"); empty: unknown
    std::optional<FitReport> fit;
    std::optional<TransformValues> previous;
    bool stored = false;
    QString settingsFile;
    std::optional<VerificationResult> verification;
};

// Prints the failure line ("qx-displaycalibration: <message>") on standard error and keeps the
// message for the report. When standard error is the journal's stream (a systemd service), the
// line begins with Report_ErrorPriority().
void Report_Failure(RunReport& report, const QString& message);

// "<3>", which the journal takes as the error priority of the line it begins, when standard
// error is the stream JOURNAL_STREAM names (as systemd connects a service to the journal);
// otherwise empty.
const char* Report_ErrorPriority();

// A line of Qt's debug channel as it is printed: the layer's lines (a device that cannot be
// opened, say) with the error priority in front, the six coefficient lines ("TransformA ...", the
// run's own) as they are, informational.
QString Report_ChannelLine(const QString& line);
bool Report_IsCoefficientLine(const QString& line);

// The object as it is printed.
QByteArray Report_Json(const RunReport& report);
