#pragma once

// Runs the real program under the real launcher, each run with its own settings location and
// trace file.

#include "trace.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunOutcome {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> errLines;
    bool traceOpened = false; // the shim was there to see the program's device opens
    std::vector<TraceEvent> trace;
};

// Status and output, for a failed expectation's message.
std::string Run_Describe(const RunOutcome& run);

class Sandbox {
  public:
    Sandbox();

    // Where the program keeps its settings below the sandbox's XDG_CONFIG_HOME.
    QString settingsFile() const;
    void seedSettings(const QByteArray& contents) const;
    // Absent when there is no such file.
    std::optional<QByteArray> settingsContents() const;

    void setConfigHome(const QString& path) { m_configHome = path; }
    // Neither HOME nor XDG_CONFIG_HOME set, as for a service started without them.
    void setWithoutHome(bool without) { m_withoutHome = without; }
    // The run as this user and group (the sandbox is opened to everyone for it); tests that
    // use it run as root.
    void setUser(uid_t uid, gid_t gid) {
        m_uid = uid;
        m_gid = gid;
    }
    // Standard output and error of the run go to a pipe nobody reads any more, as in
    // "qx-displaycalibration 2>&1 | true"; the outcome's out and err stay empty.
    void setOutputToClosedPipe(bool closed) { m_closedPipe = closed; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Written while the run goes on, one call's lines at a time.
    QString tracePath() const { return path("trace.txt"); }

    // evesim [simArgs] -- qx-displaycalibration [programArgs]
    RunOutcome run(const QStringList& simArgs, const QStringList& programArgs = {}) const;
    // The program's arguments as bytes, which need not be text.
    RunOutcome runBytes(const QStringList& simArgs,
                        const std::vector<std::string>& programArgs) const;

  private:
    QTemporaryDir m_dir;
    QString m_configHome;
    bool m_closedPipe = false;
    bool m_withoutHome = false;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
};
