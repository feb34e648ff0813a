// The failure line as the journal gets it when systemd runs the program: with the error priority
// when standard error is the journal's stream, as it is printed otherwise.
#include "run_report.h"

#include <gtest/gtest.h>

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

// What Report_Failure writes in a process of its own (the check is made once per process) whose
// standard error is a file, with JOURNAL_STREAM naming that file, another one or nothing.
std::string failureLine(Stream stream) {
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
        Report_Failure("nobody completed the calibration within 5 minutes; nothing was stored");
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FailureLine, CarriesTheErrorPriorityOnlyWhenStandardErrorIsTheJournal) {
    const std::string line = "qx-displaycalibration: nobody completed the calibration within 5 "
                             "minutes; nothing was stored\n";
    EXPECT_EQ(failureLine(Stream::ThisFile), "<3>" + line);
    EXPECT_EQ(failureLine(Stream::AnotherFile), line) << "output redirected away from it";
    EXPECT_EQ(failureLine(Stream::Unset), line);
}

} // namespace
