#pragma once

// What a run found and how it ended, printed as one JSON object on standard output when the run
// ends (--json).

#include "touch_transform.h"
#include "verification.h"

#include <QString>
#include <QStringList>

#include <optional>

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
    std::optional<TransformValues> previous;
    bool stored = false;
    QString settingsFile;
    std::optional<VerificationResult> verification;
};

// Prints the failure line ("qx-displaycalibration: <message>") on standard error and keeps the
// message for the report.
void Report_Failure(RunReport& report, const QString& message);

// The object as it is printed.
QByteArray Report_Json(const RunReport& report);
