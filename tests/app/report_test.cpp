// The failure line as the journal gets it when systemd runs the program: with the error priority
// when standard error is the journal's stream, as it is printed otherwise.
#include "calibration_run.h"
#include "run_report.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Stream { Unset, ThisFile, AnotherFile };

// What a coefficient line, a line of the layer and Report_Failure write in a process of its own
// (the check is made once per process) whose standard error is a file, with JOURNAL_STREAM
// naming that file, another one or nothing.
std::string linesWritten(Stream stream) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("err").toStdString();
    const std::string other = dir.filePath("other").toStdString();
    std::ofstream(other).put('x');
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(2);
        struct stat st;
        if (stat((stream == Stream::ThisFile ? path : other).c_str(), &st) != 0)
            _exit(2);
        unsetenv("JOURNAL_STREAM");
        if (stream != Stream::Unset)
            setenv("JOURNAL_STREAM",
                   (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
        setenv("QT_LOGGING_RULES", "default.debug=true", 1);
        setenv("QT_FORCE_STDERR_LOGGING", "1", 1);
        CalibrationRun run{RunOptions()};
        QMessageLogger(nullptr, 0, nullptr).debug() << "TransformA" << 65536u;
        qDebug("can't open device");
        Report_Failure(run.report(),
                       "nobody completed the calibration within 5 minutes; nothing was stored");
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The coefficient line stays informational; the layer's line and the run's failure line do not.
TEST(FailureLine, CarriesTheErrorPriorityOnlyWhenStandardErrorIsTheJournal) {
    const std::string coefficient = "TransformA 65536\n", layer = "can't open device\n";
    const std::string failure = "qx-displaycalibration: nobody completed the calibration within "
                                "5 minutes; nothing was stored\n";
    EXPECT_EQ(linesWritten(Stream::ThisFile), coefficient + "<3>" + layer + "<3>" + failure);
    EXPECT_EQ(linesWritten(Stream::AnotherFile), coefficient + layer + failure)
        << "output redirected away from it";
    EXPECT_EQ(linesWritten(Stream::Unset), coefficient + layer + failure);
}

} // namespace
