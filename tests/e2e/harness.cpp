#include "harness.h"

#include "../support/run_process.h"

#include <QDir>
#include <QFile>

#include <sstream>
#include <unistd.h>

Sandbox::Sandbox() : m_configHome(m_dir.filePath("config")) {}

QString Sandbox::settingsFile() const {
    return m_configHome + "/Velmora/embeddedDisplay.conf";
}

void Sandbox::seedSettings(const QByteArray& contents) const {
    QDir().mkpath(m_configHome + "/Velmora");
    QFile file(settingsFile());
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

std::optional<QByteArray> Sandbox::settingsContents() const {
    QFile file(settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

namespace {

// The caller's environment must not change what the program logs or where the shim reads its
// settings from.
const std::vector<std::string> droppedVariables = {"EVESIM_", "QT_"};

std::vector<std::string> programEnvironment(const QString& configHome) {
    return {"XDG_CONFIG_HOME=" + configHome.toStdString(), "QT_LOGGING_RULES=default.debug=true",
            "QT_MESSAGE_PATTERN=%{message}", "QT_FORCE_STDERR_LOGGING=1"};
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// In the child, before evesim starts: the reading end is gone before anything is written.
void writeToClosedPipe() {
    int ends[2];
    if (pipe(ends) != 0)
        _exit(127);
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
}

} // namespace

RunOutcome Sandbox::run(const QStringList& simArgs, const QStringList& programArgs) const {
    const QString tracePath = this->tracePath();
    QFile::remove(tracePath);
    std::vector<std::string> options = {"--trace", tracePath.toStdString()}, args;
    for (const QString& a : simArgs)
        options.push_back(a.toStdString());
    for (const QString& a : programArgs)
        args.push_back(a.toStdString());
    const std::vector<std::string> argv =
        eve_test::evesimCommand(EVESIM_BIN, options, QX_BIN, args);

    const ProcessOutcome process =
        runCaptured(argv, m_dir.path().toStdString(), programEnvironment(m_configHome),
                    droppedVariables, m_closedPipe ? writeToClosedPipe : nullptr);
    RunOutcome outcome;
    outcome.status = process.status < 1000 ? process.status : -1;
    outcome.out = process.out;
    outcome.err = process.err;
    outcome.errLines = splitLines(outcome.err);
    QFile trace(tracePath);
    outcome.traceOpened = trace.open(QIODevice::ReadOnly);
    if (outcome.traceOpened)
        outcome.trace = Trace_Parse(trace.readAll().toStdString());
    return outcome;
}

std::string Run_Describe(const RunOutcome& run) {
    return "status " + std::to_string(run.status) + "\nstderr:\n" + run.err + "stdout:\n" + run.out;
}
