/*
 * Runs a program under evesim in a sandbox directory and gathers its exit status, both output
 * streams and the parsed trace. Settings seeded beforehand reach the program because the run
 * points XDG_CONFIG_HOME at the sandbox's config directory. The child's special conditions, a
 * closed pipe or another user, travel through file-level variables, since the set-up hook takes no
 * arguments. They are assigned right before each launch, so two runs must not overlap within one
 * process.
 */
#include "harness.h"

#include "../support/run_process.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// m_dir must be declared before m_configHome, as members are initialised in declaration order.
Sandbox::Sandbox() : m_configHome(m_dir.filePath("config")) {}

QString Sandbox::settingsFile() const {
    return m_configHome + "/Velmora/embeddedDisplay.conf";
}

// Opening with WriteOnly truncates, so a second seeding replaces the first.
void Sandbox::seedSettings(const QByteArray& contents) const {
    QDir().mkpath(m_configHome + "/Velmora");
    QFile file(settingsFile());
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

// No value means the file could not be opened; an existing empty file gives an empty array.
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

std::vector<std::string> programEnvironment(const QString& configHome, bool withoutHome) {
    std::vector<std::string> env = {"QT_LOGGING_RULES=default.debug=true",
                                    "QT_MESSAGE_PATTERN=%{message}", "QT_FORCE_STDERR_LOGGING=1"};
    if (!withoutHome)
        env.push_back("XDG_CONFIG_HOME=" + configHome.toStdString());
    return env;
}

// A final newline adds no empty line: "a\nb\n" gives two entries.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// What the child does before evesim starts; a plain function, as runCaptured takes one.
bool g_closedPipe = false;
// The value -1 stands for leaving the user unchanged.
uid_t g_uid = uid_t(-1);
gid_t g_gid = gid_t(-1);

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

void setUpChild() {
    if (g_closedPipe)
        writeToClosedPipe();
    if (g_uid != uid_t(-1)) {
        // Groups and group id go first, because after setuid the process may no longer have the
        // right to change them.
        if (setgroups(0, nullptr) != 0 || setgid(g_gid) != 0 || setuid(g_uid) != 0)
            _exit(126);
    }
}

} // namespace

RunOutcome Sandbox::run(const QStringList& simArgs, const QStringList& programArgs) const {
    std::vector<std::string> args;
    for (const QString& a : programArgs)
        args.push_back(a.toStdString());
    return runBytes(simArgs, args);
}

RunOutcome Sandbox::runBytes(const QStringList& simArgs,
                             const std::vector<std::string>& args) const {
    const QString tracePath = this->tracePath();
    // An old trace must not pass for this run's when evesim writes none.
    QFile::remove(tracePath);
    std::vector<std::string> options = {"--trace", tracePath.toStdString()};
    for (const QString& a : simArgs)
        options.push_back(a.toStdString());
    const std::vector<std::string> argv =
        eve_test::evesimCommand(EVESIM_BIN, options, QX_BIN, args);

    std::vector<std::string> dropped = droppedVariables;
    if (m_withoutHome)
        dropped.insert(dropped.end(), {"HOME=", "XDG_CONFIG_HOME="});
    // The child runs as another user and must still be able to create files here.
    if (m_uid != uid_t(-1))
        chmod(m_dir.path().toLocal8Bit().constData(), 0777);
    g_closedPipe = m_closedPipe;
    g_uid = m_uid;
    g_gid = m_gid;
    const ProcessOutcome process =
        runCaptured(argv, m_dir.path().toStdString(),
                    programEnvironment(m_configHome, m_withoutHome), dropped, setUpChild);
    RunOutcome outcome;
    // Statuses from 1000 up are reported as -1; a failed set-up's 126 or 127 passes through.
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
