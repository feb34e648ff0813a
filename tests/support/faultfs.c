// A file system that passes everything through to a directory below it and fails like a bad
// card where it is told to, for tests of what a program does when its writes fail:
//
//   faultfs BACKING MOUNTPOINT [--write ERRNO] [--write-after BYTES] [--short BYTES]
//           [--fsync ERRNO] [--rename ERRNO] [--link ERRNO]
//
// --write fails every write to a file whose name does not end in ".lock" with ERRNO once that
// file has taken BYTES (default 0): the write that crosses the mark is cut short there, as a
// card that fills up does. --short takes at most BYTES of each write, without an error. --fsync
// fails fsync and fdatasync of files, --rename and --link those calls. ERRNO is a name (ENOSPC,
// EIO, EDQUOT) or a number. Runs in the foreground until SIGTERM, which unmounts it.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static struct {
    const char* backing;
    int writeError, fsyncError, renameError, linkError;
    long long writeAfter, shortWrites;
} g;

static void real(char out[PATH_MAX], const char* path) {
    snprintf(out, PATH_MAX, "%s%s", g.backing, path);
}

#define REAL(name, path)                                                                           \
    char name[PATH_MAX];                                                                           \
    real(name, path)

static int result(int r) {
    return r < 0 ? -errno : r;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    REAL(p, path);
    return result(lstat(p, st));
}

static int fs_readlink(const char* path, char* buf, size_t size) {
    REAL(p, path);
    ssize_t n = readlink(p, buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset, (void)fi, (void)flags;
    REAL(p, path);
    DIR* dir = opendir(p);
    if (!dir)
        return -errno;
    for (struct dirent* e; (e = readdir(dir));)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int fs_mknod(const char* path, mode_t mode, dev_t dev) {
    REAL(p, path);
    return result(mknod(p, mode, dev));
}

static int fs_mkdir(const char* path, mode_t mode) {
    REAL(p, path);
    return result(mkdir(p, mode));
}

static int fs_unlink(const char* path) {
    REAL(p, path);
    return result(unlink(p));
}

static int fs_rmdir(const char* path) {
    REAL(p, path);
    return result(rmdir(p));
}

static int fs_symlink(const char* to, const char* path) {
    REAL(p, path);
    return result(symlink(to, p));
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    if (flags)
        return -EINVAL;
    if (g.renameError)
        return -g.renameError;
    REAL(f, from);
    REAL(t, to);
    return result(rename(f, t));
}

static int fs_link(const char* from, const char* to) {
    if (g.linkError)
        return -g.linkError;
    REAL(f, from);
    REAL(t, to);
    return result(link(f, t));
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi)
        return result(fchmod((int)fi->fh, mode));
    REAL(p, path);
    return result(chmod(p, mode));
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (fi)
        return result(fchown((int)fi->fh, uid, gid));
    REAL(p, path);
    return result(lchown(p, uid, gid));
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi)
        return result(ftruncate((int)fi->fh, size));
    REAL(p, path);
    return result(truncate(p, size));
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi)
        return result(futimens((int)fi->fh, tv));
    REAL(p, path);
    return result(utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    REAL(p, path);
    int fd = open(p, fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    REAL(p, path);
    int fd = open(p, fi->flags, mode);
    if (fd < 0)
        return -errno;
    // The caller's owner, as the kernel gives a new file on a local file system.
    struct fuse_context* c = fuse_get_context();
    if (fchown(fd, c->uid, c->gid) != 0) {
        // Only a mounting root can; otherwise the file stays the mounter's.
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
    (void)path;
    return result((int)pread((int)fi->fh, buf, size, offset));
}

static int endsWith(const char* text, const char* end) {
    size_t t = strlen(text), e = strlen(end);
    return t >= e && strcmp(text + t - e, end) == 0;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
    if (g.shortWrites > 0 && (long long)size > g.shortWrites)
        size = (size_t)g.shortWrites;
    if (g.writeError && !endsWith(path, ".lock")) {
        if (offset >= g.writeAfter)
            return -g.writeError;
        if (offset + (long long)size > g.writeAfter)
            size = (size_t)(g.writeAfter - offset);
    }
    return result((int)pwrite((int)fi->fh, buf, size, offset));
}

static int fs_statfs(const char* path, struct statvfs* st) {
    REAL(p, path);
    return result(statvfs(p, st));
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    if (g.fsyncError)
        return -g.fsyncError;
    return result(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int fs_access(const char* path, int mask) {
    REAL(p, path);
    return result(access(p, mask));
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .mknod = fs_mknod,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .readdir = fs_readdir,
    .access = fs_access,
    .create = fs_create,
    .utimens = fs_utimens,
};

static int errorNumber(const char* text) {
    static const struct {
        const char* name;
        int number;
    } names[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EDQUOT", EDQUOT},
                 {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (strcmp(text, names[i].name) == 0)
            return names[i].number;
    }
    int n = atoi(text);
    if (n <= 0) {
        fprintf(stderr, "faultfs: %s is no error number\n", text);
        exit(2);
    }
    return n;
}

int main(int argc, char* argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: faultfs BACKING MOUNTPOINT [faults]\n");
        return 2;
    }
    static char backing[PATH_MAX];
    if (!realpath(argv[1], backing)) {
        perror(argv[1]);
        return 2;
    }
    g.backing = backing;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) {
            fprintf(stderr, "faultfs: %s needs a value\n", argv[i]);
            return 2;
        }
        const char* option = argv[i];
        const char* value = argv[i + 1];
        if (strcmp(option, "--write") == 0)
            g.writeError = errorNumber(value);
        else if (strcmp(option, "--write-after") == 0)
            g.writeAfter = atoll(value);
        else if (strcmp(option, "--short") == 0)
            g.shortWrites = atoll(value);
        else if (strcmp(option, "--fsync") == 0)
            g.fsyncError = errorNumber(value);
        else if (strcmp(option, "--rename") == 0)
            g.renameError = errorNumber(value);
        else if (strcmp(option, "--link") == 0)
            g.linkError = errorNumber(value);
        else {
            fprintf(stderr, "faultfs: unknown option %s\n", option);
            return 2;
        }
    }
    // Foreground, one thread, other users allowed in (the tests run programs as other users);
    // the kernel checks permissions as it does on a local file system.
    char* fuseArgs[] = {argv[0], argv[2], "-f", "-s", "-o", "allow_other,default_permissions",
                        NULL};
    umask(0);
    return fuse_main(6, fuseArgs, &operations, NULL);
}
