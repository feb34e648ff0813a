#include "harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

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
QProcessEnvironment programEnvironment(const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name.startsWith("EVESIM_") || name.startsWith("QT_"))
            env.remove(name);
    }
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("QT_LOGGING_RULES", "default.debug=true");
    env.insert("QT_MESSAGE_PATTERN", "%{message}");
    env.insert("QT_FORCE_STDERR_LOGGING", "1");
    return env;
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
    QStringList args{"--trace", tracePath};
    args << simArgs << "--" << QX_BIN << programArgs;

    QProcess process;
    process.setProcessEnvironment(programEnvironment(m_configHome));
    if (m_closedPipe)
        process.setChildProcessModifier(writeToClosedPipe);
    process.start(EVESIM_BIN, args);
    RunOutcome outcome;
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        outcome.err = "evesim did not start or did not finish";
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = process.readAllStandardError().toStdString();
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
