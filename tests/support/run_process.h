#pragma once

// Runs a program with its standard output and error captured, for tests that drive the launcher
// as a user would.

#include "emulation.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ProcessOutcome {
    // The exit status, or 1000 + the signal when the process itself was killed: kept apart from
    // the 128 + n that evesim reports for a program that died of signal n.
    int status = -1;
    std::string out, err;
};

inline std::string slurpFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// argv[0] is the program's path; env entries (NAME=VALUE) are added to the inherited environment,
// after the inherited variables whose names start with one of `dropped` are removed. The
// captured output passes through files in dir. A plain fork and exec: qemu-user refuses the
// clone flags some process libraries use. childSetup, when given, runs in the child just before
// the exec, after the output has been redirected.
inline ProcessOutcome runCaptured(const std::vector<std::string>& argv,
                                  const std::filesystem::path& dir,
                                  const std::vector<std::string>& env = {},
                                  const std::vector<std::string>& dropped = {},
                                  void (*childSetup)() = nullptr) {
    const auto out = dir / "out", err = dir / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        for (const std::string& prefix : dropped) {
            std::vector<std::string> names;
            for (char** e = environ; *e; ++e)
                if (std::string_view(*e).starts_with(prefix))
                    names.emplace_back(*e, std::strcspn(*e, "="));
            for (const std::string& name : names)
                unsetenv(name.c_str());
        }
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (childSetup)
            childSetup();
        eve_test::execTarget(args[0], args.data());
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessOutcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    run.out = slurpFile(out);
    run.err = slurpFile(err);
    return run;
}
