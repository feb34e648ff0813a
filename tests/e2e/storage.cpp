/*
 * Gives the storage tests small file systems to break and a way to compare files before and after
 * a run. A test mounts a tmpfs or a FUSE server through the Mount factories, puts files there,
 * takes a FileState and a directory listing, runs the program and compares both again. Factories
 * report failure as an empty optional with a reason, which the tests show when they skip. A Mount
 * owns its mount point and, for FUSE, the server process, and releases both when destroyed.
 */
#include "storage.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// GoogleTest calls this when a comparison of two states fails. The stream is shared, so it is set
// back to decimal after the octal mode.
void PrintTo(const FileState& s, std::ostream* os) {
    if (!s.exists) {
        *os << "(no file)";
        return;
    }
    *os << s.bytes.size() << " bytes, uid " << s.uid << ", gid " << s.gid << ", mode " << std::oct
        << s.mode << std::dec << ", starting \"" << s.bytes.left(40).toStdString() << "\"";
}

FileState FileState_Of(const QString& path) {
    FileState state;
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (stat(name.constData(), &info) != 0)
        return state;
    state.uid = info.st_uid;
    state.gid = info.st_gid;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600, which tests can compare directly.
    state.mode = info.st_mode & 07777;
    // Opening anything else could block (a FIFO) or read for ever (a device).
    if (!S_ISREG(info.st_mode)) {
        state.exists = true;
        state.bytes = "(not a regular file)";
        return state;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return state;
    state.exists = true;
    state.bytes = file.readAll();
    state.uid = info.st_uid;
    state.gid = info.st_gid;
    state.mode = info.st_mode & 07777;
    return state;
}

bool Storage_Write(const QString& path, const QByteArray& contents) {
    QFile file(path);
    // QFile buffers, so a full disk may show only at the flush.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush();
}

bool Storage_Fill(const QString& path, long pagesLeft) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> page(4096, 'x');
    off_t size = 0;
    for (;;) {
        const ssize_t written = write(fd, page.data(), page.size());
        if (written <= 0)
            break;
        size += written;
    }
    // Whole pages only, as the last write may have been cut short. With 249856 bytes written (61
    // pages) and pagesLeft 1, the file is cut to 245760, freeing one page. The filler must stay in
    // place to hold the rest.
    const off_t whole = size / 4096 * 4096;
    const bool ok = errno == ENOSPC && whole >= pagesLeft * 4096 &&
                    ftruncate(fd, whole - pagesLeft * 4096) == 0;
    close(fd);
    return ok;
}

QStringList Storage_Entries(const QString& directory) {
    // System adds FIFOs, sockets, devices and broken links, Hidden the dot files, so anything left
    // behind shows up.
    QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

std::optional<Mount> Mount::tmpfs(const QString& at, long bytes, std::string* why) {
    if (geteuid() != 0) {
        *why =
            "mounting a small tmpfs needs root; this test runs as uid " + std::to_string(geteuid());
        return std::nullopt;
    }
    QDir().mkpath(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options.c_str()) != 0) {
        *why = "a tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    return Mount(at, -1);
}

std::optional<Mount> Mount::faultfs(const QString& backing, const QString& at,
                                    const QStringList& faults, std::string* why) {
    if (std::strlen(EVE_FAULTFS_BIN) == 0) {
        *why = "the failing file system was not built (libfuse3-dev is missing)";
        return std::nullopt;
    }
    if (geteuid() != 0) {
        *why = "mounting the failing file system needs root; this test runs as uid " +
               std::to_string(geteuid());
        return std::nullopt;
    }
    QDir().mkpath(backing);
    QDir().mkpath(at);
    struct stat before;
    // Taken before the fork; a server that mounted first would leave no change of device to see.
    stat(QFile::encodeName(at).constData(), &before);
    std::vector<std::string> args = {EVE_FAULTFS_BIN, backing.toStdString(), at.toStdString()};
    for (const QString& f : faults)
        args.push_back(f.toStdString());
    const pid_t server = fork();
    if (server == 0) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit keeps the child from running the test process's exit handlers or flushing its
        // copied buffers.
        _exit(127);
    }
    // Mounted once the mount point is on a device of its own.
    for (int i = 0; i < 500; ++i) {
        struct stat now;
        if (stat(QFile::encodeName(at).constData(), &now) == 0 && now.st_dev != before.st_dev)
            return Mount(at, server);
        int status = 0;
        // Returns 0 while the server runs, so the server has to stay in the foreground.
        if (waitpid(server, &status, WNOHANG) == server) {
            *why = "the failing file system could not be mounted (status " +
                   std::to_string(WEXITSTATUS(status)) + ")";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    *why = "the failing file system did not appear within 5 s";
    return std::nullopt;
}

bool Mount::makeReadOnly() {
    return mount(nullptr, QFile::encodeName(m_at).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
}

Mount::Mount(Mount&& other) noexcept : m_at(other.m_at), m_server(other.m_server) {
    // An empty path marks a Mount that owns nothing, so its destructor leaves the moved mount
    // alone.
    other.m_at.clear();
    other.m_server = -1;
}

Mount& Mount::operator=(Mount&& other) noexcept {
    if (this != &other) {
        // The mount held so far goes first, while its path and server are still known.
        unmount();
        m_at = other.m_at;
        m_server = other.m_server;
        other.m_at.clear();
        other.m_server = -1;
    }
    return *this;
}

Mount::~Mount() {
    unmount();
}

void Mount::unmount() {
    if (m_at.isEmpty())
        return;
    // Detaches even while files are open, and before the server stops, so the path never leads to
    // a dead server.
    umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}
