#pragma once

// What the storage tests need around a run: a small file system of their own (a tmpfs, or the
// failing card of the test support mounted over a directory), a file's bytes with its owner,
// group and mode, and the names in a directory.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>

struct FileState {
    bool exists = false;
    QByteArray bytes;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* os);

// Symbolic links followed; anything but a regular file is not opened.
FileState FileState_Of(const QString& path);

// Writes the whole file or says false.
bool Storage_Write(const QString& path, const QByteArray& contents);

// Fills the file system of path with that file until pagesLeft pages of 4096 bytes are left.
bool Storage_Fill(const QString& path, long pagesLeft);

// Sorted, without "." and "..".
QStringList Storage_Entries(const QString& directory);

// A file system mounted for one test, unmounted when it ends.
class Mount {
  public:
    // Absent, with why set, where mounting is not possible (not root, no FUSE).
    static std::optional<Mount> tmpfs(const QString& at, long bytes, std::string* why);
    // The failing card over backing, mounted at `at` with the given faults (faultfs options).
    static std::optional<Mount> faultfs(const QString& backing, const QString& at,
                                        const QStringList& faults, std::string* why);
    // Remounted read-only.
    bool makeReadOnly();

    Mount(Mount&& other) noexcept;
    Mount& operator=(Mount&& other) noexcept;
    ~Mount();

  private:
    void unmount();
    Mount(const QString& at, pid_t server) : m_at(at), m_server(server) {}
    QString m_at;
    pid_t m_server = -1; // the FUSE server, -1 for a tmpfs
};
