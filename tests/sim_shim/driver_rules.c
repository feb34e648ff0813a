/* The spidev and gpiomem nodes as a C program on a Raspberry Pi meets them: one row per rule of
 * the kernel's drivers, each with the result and errno the board gives. Run under evesim with
 * its defaults (spidev0.0, a 4096-byte buffer, records rounded up to 128 bytes). Prints every
 * row; exits 1 when any differs from the board. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Tests how the spidev and gpiomem nodes answer system calls, by running the probes in the order
   of the rows table and comparing each result and errno with the values expected there. The probes
   share the two descriptors and the scratch buffer that main sets up, so a probe must leave them
   usable for the rows after it. A probe passes on the tested call's -1 with errno untouched, while
   several use -2 for a preparing step that went wrong; no row expects -2, so that shows as a
   failure. Settings persist from row to row, which makes the table's order part of the test. */
#define SPIDEV "/dev/spidev0.0"
#define BUFSIZ_FILE "/sys/module/spidev/parameters/bufsiz"

static int spi = -1, mem = -1;
/* Twice the driver's 4096 bytes, so that a full send and a full receive get a half each, and the
   4097-byte calls stay inside valid memory and can be refused for their length alone. */
static uint8_t buffer[8192];
static uint8_t* readOnly; /* a page the program may read but not write */
/* Not NULL, since spidev takes a zero address in a record as "no buffer" instead of a bad one.
   Address 16 lies in the lowest page, which Linux normally keeps unmapped. The volatile pointer
   keeps the compiler from seeing a constant address and reasoning about it. */
static void* volatile unmappedAddress = (void*)16;
#define unmapped ((void*)unmappedAddress)

/* Zeroing the record first leaves speed, word size and line widths at 0, which means the device's
   own settings, so a probe sets just the field it is about. A NULL tx or rx becomes 0, which
   leaves that direction out. */
static struct spi_ioc_transfer rec(const void* tx, void* rx, uint32_t len) {
    struct spi_ioc_transfer t;
    memset(&t, 0, sizeof t);
    t.tx_buf = (uintptr_t)tx;
    t.rx_buf = (uintptr_t)rx;
    t.len = len;
    return t;
}

/* The request number carries the size of the record array, so n must match what records points to.
   On success the driver returns the sum of the record lengths, which is what the message rows
   expect. */
static long message(struct spi_ioc_transfer* records, unsigned n) {
    return ioctl(spi, SPI_IOC_MESSAGE(n), records);
}

/* Replaces the whole mode rather than adding to it: a probe that passes one flag asks for SPI mode
   0 plus that flag. */
static long setMode(uint32_t mode) {
    return ioctl(spi, SPI_IOC_WR_MODE32, &mode);
}

/* ---- settings ---- */
static long firstSpeed(void) {
    uint32_t hz = 0;
    return ioctl(spi, SPI_IOC_RD_MAX_SPEED_HZ, &hz) < 0 ? -1 : (long)hz;
}
static long readBits(void) {
    uint8_t bits = 0;
    return ioctl(spi, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0 ? -1 : bits;
}
static long readLsb(void) {
    /* Starts at a value the driver would not give, so that a call which succeeds without storing
       anything shows as 9 and not as the expected 0. */
    uint8_t lsb = 9;
    return ioctl(spi, SPI_IOC_RD_LSB_FIRST, &lsb) < 0 ? -1 : lsb;
}
static long writeMode8(void) {
    uint8_t mode = SPI_MODE_0;
    return ioctl(spi, SPI_IOC_WR_MODE, &mode);
}
static long readMode8AfterCsHigh(void) {
    /* The preset 0xFF has the same purpose as the 9 in readLsb. SPI_CS_HIGH lies within the low 8
       bits, so its absence from the result is not a matter of truncation. */
    uint8_t mode = 0xFF;
    if (setMode(SPI_CS_HIGH) < 0 || ioctl(spi, SPI_IOC_RD_MODE, &mode) < 0)
        return -1;
    return mode;
}
static long modeLsbFirst(void) {
    return setMode(SPI_LSB_FIRST);
}
static long modeLoop(void) {
    return setMode(SPI_LOOP);
}
static long modeReady(void) {
    return setMode(SPI_READY);
}
static long modeCsWord(void) {
    return setMode(SPI_CS_WORD);
}
/* The quad flags lie above the low byte, hence the 32-bit requests for both directions. The write
   has to succeed and the read-back has to be 0. This also ends the CS_HIGH mode left by
   readMode8AfterCsHigh, since the mode changes between the two are expected to be refused. */
static long modeQuadDropped(void) {
    uint32_t back = 0xFFFF;
    if (setMode(SPI_TX_QUAD | SPI_RX_QUAD) < 0 || ioctl(spi, SPI_IOC_RD_MODE32, &back) < 0)
        return -1;
    return back;
}
static long lsbFirst(void) {
    uint8_t on = 1;
    return ioctl(spi, SPI_IOC_WR_LSB_FIRST, &on);
}
static long bits16(void) {
    uint8_t bits = 16;
    return ioctl(spi, SPI_IOC_WR_BITS_PER_WORD, &bits);
}
static long speedZero(void) {
    uint32_t hz = 0;
    return ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &hz);
}
/* Leaves the device at 3 MHz, the speed for the later records, whose speed field is 0. Any row
   that wants the speed from before a setting must therefore come earlier in the table. */
static long speed3MHz(void) {
    uint32_t hz = 3000000, back = 0;
    if (ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &hz) < 0 ||
        ioctl(spi, SPI_IOC_RD_MAX_SPEED_HZ, &back) < 0)
        return -1;
    return back;
}
static long readBackIntoUnmapped(void) {
    return ioctl(spi, SPI_IOC_RD_MODE32, unmapped);
}
static long writeFromUnmapped(void) {
    return ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, unmapped);
}
/* Type 'T' is not the 'k' of the spidev requests. The buffer is valid, so a failure has to come
   from the request number and not from the address. */
static long otherMagic(void) {
    return ioctl(spi, _IOR('T', 1, int), buffer);
}

/* ---- messages ---- */
static long emptyMessage(void) {
    /* A message of no records has size 0 in its request number, so the NULL is not a bad address
       here: the expected result is 0, not EFAULT. */
    return message(NULL, 0);
}
static long recordsUnmapped(void) {
    return ioctl(spi, SPI_IOC_MESSAGE(1), unmapped);
}
static long txUnmapped(void) {
    struct spi_ioc_transfer t = rec(unmapped, NULL, 4);
    return message(&t, 1);
}
static long rxReadOnly(void) {
    /* The send side is valid, so EFAULT can come just from the receive side, whose page is mapped
       but not writable. */
    struct spi_ioc_transfer t = rec(buffer, readOnly, 4);
    return message(&t, 1);
}
static long headerAndDataFillingTheBuffer(void) {
    /* Each length is rounded up to 128 before the sum is checked: 3 counts as 128, and 3968 is
       already 31 * 128, so the shares make exactly 4096 and fit. The result is the sum of the
       unrounded lengths, 3 + 3968 = 3971. */
    struct spi_ioc_transfer t[2] = {rec(buffer, NULL, 3), rec(buffer + 3, NULL, 4096 - 128)};
    return message(t, 2);
}
static long headerAndDataTotallingTheBuffer(void) {
    /* The plain lengths add up to 4096, but the rounded ones do not fit: 3 counts as 128 and 4093
       as 4096, 4224 in all. */
    struct spi_ioc_transfer t[2] = {rec(buffer, NULL, 3), rec(buffer + 3, NULL, 4093)};
    return message(t, 2);
}
static long sendAndReceiveApart(void) {
    /* Sent and received bytes are counted against separate limits of 4096, so both records fit in
       one message and the result is 8192. */
    struct spi_ioc_transfer t[2] = {rec(buffer, NULL, 4096), rec(NULL, buffer + 4096, 4096)};
    return message(t, 2);
}
static long fullDuplexBuffer(void) {
    /* One record with both directions takes 4096 from each limit, yet its length counts once in
       the result: 4096, not 8192. */
    struct spi_ioc_transfer t = rec(buffer, buffer + 4096, 4096);
    return message(&t, 1);
}
static long receiveOverTheBuffer(void) {
    /* The rounding holds for received bytes too: 1 counts as 128 and 3969 as 4096, so 4224 exceeds
       the limit although the plain sum is 3970. */
    struct spi_ioc_transfer t[2] = {rec(NULL, buffer, 1), rec(NULL, buffer + 1, 4096 - 127)};
    return message(t, 2);
}
static long txDual(void) {
    struct spi_ioc_transfer t = rec(buffer, NULL, 4);
    t.tx_nbits = 2;
    return message(&t, 1);
}
static long rxQuad(void) {
    struct spi_ioc_transfer t = rec(NULL, buffer, 4);
    t.rx_nbits = 4;
    return message(&t, 1);
}
/* The same rx_nbits that rxQuad expects to be refused passes here because the record has no
   receive buffer. The explicit tx_nbits of 1 is the ordinary single line, so the send side gives
   no reason to refuse. */
static long rxNbitsWithoutRx(void) {
    struct spi_ioc_transfer t = rec(buffer, NULL, 4);
    t.rx_nbits = 4;
    t.tx_nbits = 1;
    return message(&t, 1);
}
/* The word size in a record overrides the device's setting for that record, so this is a check
   apart from the one bits16 makes. */
static long recordBits16(void) {
    struct spi_ioc_transfer t = rec(buffer, NULL, 4);
    t.bits_per_word = 16;
    return message(&t, 1);
}
/* With a single shared data line a record cannot send and receive at once. A result of -2 means
   the mode itself was refused, so the message was not tried. */
static long threeWireFullDuplex(void) {
    struct spi_ioc_transfer t = rec(buffer, buffer + 16, 4);
    long r = setMode(SPI_3WIRE) < 0 ? -2 : message(&t, 1);
    /* Restoring the mode is a further ioctl that may change errno, so the message's errno is kept
       across it for main to compare. Without the restore, later rows would run in 3WIRE mode. */
    int error = errno;
    setMode(SPI_MODE_0);
    errno = error;
    return r;
}

/* ---- the node as a file ---- */
static long isSpidevNode(const struct stat* st) {
    /* Gives 1 or 0, so the rows built on it expect 1 and can tell a wrong kind of node (0) from a
       failed stat (-1). */
    return S_ISCHR(st->st_mode) && major(st->st_rdev) == 153 && minor(st->st_rdev) == 0;
}
static long statNode(void) {
    struct stat st;
    return stat(SPIDEV, &st) < 0 ? -1 : isSpidevNode(&st);
}
static long fstatNode(void) {
    struct stat st;
    return fstat(spi, &st) < 0 ? -1 : isSpidevNode(&st);
}
static long statOtherNode(void) {
    struct stat st;
    return stat("/dev/spidev0.1", &st);
}
static long accessNode(void) {
    return access(SPIDEV, R_OK | W_OK);
}
static long accessToExecute(void) {
    return access(SPIDEV, X_OK);
}
/* Clears the flag and checks that it is gone before setting it; otherwise a flag that was already
   set would pass for the work of FIOCLEX. The descriptor keeps the flag afterwards, which is
   harmless as this program runs no other. */
static long closeOnExec(void) {
    if (ioctl(spi, FIONCLEX) < 0 || (fcntl(spi, F_GETFD) & FD_CLOEXEC))
        return -2;
    if (ioctl(spi, FIOCLEX) < 0)
        return -1;
    return fcntl(spi, F_GETFD) & FD_CLOEXEC;
}
static long seek(void) {
    return lseek(spi, 0, SEEK_SET);
}
static long preadNode(void) {
    return pread(spi, buffer, 4, 0);
}
/* Differs from preadNode in the offset alone: 0 has to give ESPIPE and -1 EINVAL, which shows the
   order of the two checks. */
static long preadNegative(void) {
    return pread(spi, buffer, 4, -1);
}
static long writeHalfDuplex(void) {
    return write(spi, buffer, 3);
}
static long readHalfDuplex(void) {
    return read(spi, buffer, 4);
}
static long writeOverTheBuffer(void) {
    /* One byte over the 4096 limit. A plain write or read is checked by its exact length here,
       without the rounding that message records get. */
    return write(spi, buffer, 4097);
}
static long readOverTheBuffer(void) {
    return read(spi, buffer, 4097);
}
static long writeUnmapped(void) {
    return write(spi, unmapped, 4);
}
static long readIntoReadOnly(void) {
    return read(spi, readOnly, 4);
}

/* 0 when the descriptor is the node (it answers a spidev read-back), -1 otherwise. */
static long isNode(int fd) {
    uint32_t hz = 0;
    long r = fd < 0 ? -1 : ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &hz);
    /* Closes the copy so that descriptors do not pile up, but spares spi, which the later rows
       still need. */
    if (fd >= 0 && fd != spi)
        close(fd);
    return r < 0 ? -1 : 0;
}
static long dupCopy(void) {
    return isNode(dup(spi));
}
static long dup2Copy(void) {
    /* dup2 would silently close whatever already had number 100; this program holds just a few low
       descriptors, so nothing is lost. */
    return isNode(dup2(spi, 100));
}
static long dup3Copy(void) {
    return isNode(dup3(spi, 101, O_CLOEXEC));
}
static long fcntlCopy(void) {
    /* F_DUPFD picks the lowest free number from 50 up, not 50 itself. */
    return isNode(fcntl(spi, F_DUPFD, 50));
}
static long fcntlCloexecCopy(void) {
    return isNode(fcntl(spi, F_DUPFD_CLOEXEC, 60));
}
/* Means something just because the five copying rows come before it and isNode has closed their
   copies: the original has to answer still. */
static long originalAfterCopiesClosed(void) {
    return isNode(spi);
}
static long dotDotPath(void) {
    return isNode(open("/dev/../dev/./spidev0.0", O_RDWR));
}
static long relativeToDirectory(void) {
    /* If this open fails, openat gets -1 for a relative path and fails as well, so the row still
       ends with -1. */
    int dir = open("/dev", O_RDONLY | O_DIRECTORY);
    long r = isNode(openat(dir, "spidev0.0", O_RDWR));
    close(dir);
    return r;
}
/* Changes the working directory of the whole process, so it saves the old one and goes back before
   returning. A failure to leave or to return gives -2, apart from the -1 of a node that would not
   open. */
static long relativeToWorkingDirectory(void) {
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir("/dev") != 0)
        return -2;
    long r = isNode(open("./spidev0.0", O_RDWR));
    if (chdir(here) != 0)
        return -2;
    return r;
}
static long fopenNode(void) {
    /* "r+" opens for reading and writing, as the other rows do. The stream itself transfers
       nothing; fileno hands its descriptor to the ioctl, and fclose closes both. */
    FILE* f = fopen(SPIDEV, "r+");
    if (!f)
        return -1;
    uint32_t hz = 0;
    long r = ioctl(fileno(f), SPI_IOC_RD_MAX_SPEED_HZ, &hz) < 0 ? -1 : 0;
    fclose(f);
    return r;
}
static long bufsizByFopen(void) {
    FILE* f = fopen(BUFSIZ_FILE, "r");
    unsigned size = 0;
    if (!f)
        return -1;
    long r = fscanf(f, "%u", &size) == 1 ? (long)size : -2;
    fclose(f);
    return r;
}
static long bufsizText(void) {
    char text[16] = {0};
    int fd = open(BUFSIZ_FILE, O_RDONLY);
    if (fd < 0)
        return -1;
    /* Reading one byte less than the zeroed array keeps a terminating zero for strcmp. The
       expected text "4096\n" is 5 bytes long, so n also shows that nothing follows it. */
    long n = read(fd, text, sizeof text - 1);
    close(fd);
    return n == 5 && strcmp(text, "4096\n") == 0 ? 0 : -2;
}
static long bufsizForWriting(void) {
    return open(BUFSIZ_FILE, O_WRONLY);
}

/* ---- gpiomem ---- */
static long gpiomemRead(void) {
    return read(mem, buffer, 4);
}
static long gpiomemWrite(void) {
    return write(mem, buffer, 4);
}
static long gpiomemLonger(void) {
    /* Two pages of 4096 bytes, where one would do for the registers; the row expects the longer
       mapping to be granted. */
    void* p = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
    if (p == MAP_FAILED)
        return -1;
    munmap(p, 8192);
    return 0;
}
static long gpiomemPrivate(void) {
    void* p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, mem, 0);
    if (p == MAP_FAILED)
        return -1;
    munmap(p, 4096);
    return 0;
}
static long gpiomemSeek(void) {
    return lseek(mem, 0, SEEK_SET);
}
static long gpiomemPread(void) {
    return pread(mem, buffer, 4, 0);
}
/* Positioned calls reach the read and write checks, the descriptor's access mode first. */
static long gpiomemOpenedFor(int access, int writing) {
    const int fd = open("/dev/gpiomem", access);
    if (fd < 0)
        return -2;
    const long r = writing ? pwrite(fd, buffer, 4, 0) : pread(fd, buffer, 4, 0);
    /* The close could change errno, so the value left by pread or pwrite is put back for main. The
       -2 above keeps a failed open from passing as the expected -1. */
    const int error = errno;
    close(fd);
    errno = error;
    return r;
}
static long gpiomemPreadWriteOnly(void) {
    return gpiomemOpenedFor(O_WRONLY, 0);
}
static long gpiomemPwriteReadOnly(void) {
    return gpiomemOpenedFor(O_RDONLY, 1);
}
static long statGpiomem(void) {
    struct stat st;
    return stat("/dev/gpiomem", &st) < 0 ? -1 : S_ISCHR(st.st_mode);
}

/* Both values must match for a row to pass. A row with a result of 0 or more needs error 0,
   because main ignores errno for such results. */
struct Row {
    const char* rule;
    long (*probe)(void);
    long result; /* what the board returns */
    int error;   /* and its errno when it fails */
};

/* In order: the first row reads the speed before anything set one. */
static const struct Row rows[] = {
    {"speed before any is set: 125 MHz", firstSpeed, 125000000, 0},
    {"bits per word read back: 8", readBits, 8, 0},
    {"LSB first read back: 0", readLsb, 0, 0},
    {"8-bit WR_MODE", writeMode8, 0, 0},
    {"CS_HIGH never shown in RD_MODE", readMode8AfterCsHigh, 0, 0},
    {"LSB_FIRST in the mode refused", modeLsbFirst, -1, EINVAL},
    {"LOOP refused", modeLoop, -1, EINVAL},
    {"READY refused", modeReady, -1, EINVAL},
    {"CS_WORD refused", modeCsWord, -1, EINVAL},
    {"quad bits dropped", modeQuadDropped, 0, 0},
    {"WR_LSB_FIRST 1 refused", lsbFirst, -1, EINVAL},
    {"16 bits per word refused", bits16, -1, EINVAL},
    {"0 Hz refused", speedZero, -1, EINVAL},
    {"3 MHz reads back", speed3MHz, 3000000, 0},
    {"read-back into an unmapped address", readBackIntoUnmapped, -1, EFAULT},
    {"setting from an unmapped address", writeFromUnmapped, -1, EFAULT},
    {"another driver's request", otherMagic, -1, ENOTTY},
    {"SPI_IOC_MESSAGE(0)", emptyMessage, 0, 0},
    {"records at an unmapped address", recordsUnmapped, -1, EFAULT},
    {"tx_buf unmapped", txUnmapped, -1, EFAULT},
    {"rx_buf read-only", rxReadOnly, -1, EFAULT},
    {"header + data whose rounded shares fill the buffer", headerAndDataFillingTheBuffer, 3971, 0},
    {"header + data adding up to the buffer", headerAndDataTotallingTheBuffer, -1, EMSGSIZE},
    {"a full buffer sent and another received", sendAndReceiveApart, 8192, 0},
    {"one full-duplex record of the buffer", fullDuplexBuffer, 4096, 0},
    {"received shares over the buffer", receiveOverTheBuffer, -1, EMSGSIZE},
    {"tx_nbits 2", txDual, -1, EINVAL},
    {"rx_nbits 4", rxQuad, -1, EINVAL},
    {"rx_nbits without rx_buf is not looked at", rxNbitsWithoutRx, 4, 0},
    {"a record of 16-bit words", recordBits16, -1, EINVAL},
    {"full duplex in 3WIRE mode", threeWireFullDuplex, -1, EINVAL},
    {"stat: character device 153:0", statNode, 1, 0},
    {"fstat: character device 153:0", fstatNode, 1, 0},
    {"stat of a node the board lacks", statOtherNode, -1, ENOENT},
    {"access", accessNode, 0, 0},
    {"access to execute", accessToExecute, -1, EACCES},
    {"FIOCLEX and FIONCLEX, answered before the driver", closeOnExec, FD_CLOEXEC, 0},
    {"lseek", seek, -1, ESPIPE},
    {"pread", preadNode, -1, ESPIPE},
    {"pread at a negative position, looked at first", preadNegative, -1, EINVAL},
    {"write: a half-duplex send", writeHalfDuplex, 3, 0},
    {"read: a half-duplex receive", readHalfDuplex, 4, 0},
    {"write over the buffer", writeOverTheBuffer, -1, EMSGSIZE},
    {"read over the buffer", readOverTheBuffer, -1, EMSGSIZE},
    {"write from an unmapped address", writeUnmapped, -1, EFAULT},
    {"read into a read-only page", readIntoReadOnly, -1, EFAULT},
    {"dup", dupCopy, 0, 0},
    {"dup2", dup2Copy, 0, 0},
    {"dup3", dup3Copy, 0, 0},
    {"F_DUPFD", fcntlCopy, 0, 0},
    {"F_DUPFD_CLOEXEC", fcntlCloexecCopy, 0, 0},
    {"the original once its copies are closed", originalAfterCopiesClosed, 0, 0},
    {"/dev/../dev/./spidev0.0", dotDotPath, 0, 0},
    {"openat relative to /dev", relativeToDirectory, 0, 0},
    {"open relative to the working directory", relativeToWorkingDirectory, 0, 0},
    {"fopen", fopenNode, 0, 0},
    {"sysfs bufsiz by fopen", bufsizByFopen, 4096, 0},
    {"sysfs bufsiz text", bufsizText, 0, 0},
    {"sysfs bufsiz for writing", bufsizForWriting, -1, EACCES},
    {"gpiomem read", gpiomemRead, -1, EINVAL},
    {"gpiomem write", gpiomemWrite, -1, EINVAL},
    {"gpiomem mapped longer than its page", gpiomemLonger, 0, 0},
    {"gpiomem mapped privately", gpiomemPrivate, 0, 0},
    {"gpiomem lseek", gpiomemSeek, -1, ESPIPE},
    {"gpiomem pread", gpiomemPread, -1, EINVAL},
    {"gpiomem pread, opened write-only", gpiomemPreadWriteOnly, -1, EBADF},
    {"gpiomem pwrite, opened read-only", gpiomemPwriteReadOnly, -1, EBADF},
    {"stat gpiomem: character device", statGpiomem, 1, 0},
};

int main(void) {
    spi = open(SPIDEV, O_RDWR);
    mem = open("/dev/gpiomem", O_RDWR | O_SYNC);
    /* A private anonymous page without write permission: the kernel can read from it, but copying
       data into it fails with EFAULT. */
    readOnly = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    /* Status 2 marks a run in which no row was tried, as opposed to rows that differ. */
    if (spi < 0 || mem < 0 || readOnly == MAP_FAILED) {
        printf("setup failed: %s\n", strerror(errno));
        return 2;
    }
    int failed = 0;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const struct Row* row = &rows[i];
        /* Cleared before each probe, so that a probe which fails without setting errno is not
           credited with the code of an earlier row. */
        errno = 0;
        long result = row->probe();
        /* A successful call may leave errno at any value, so it counts for negative results alone. */
        int error = result < 0 ? errno : 0;
        int ok = result == row->result && error == row->error;
        failed += !ok;
        printf("%s %s: %ld %s", ok ? "ok  " : "FAIL", row->rule, result,
               error ? strerrorname_np(error) : "-");
        if (!ok)
            printf(" (a board: %ld %s)", row->result,
                   row->error ? strerrorname_np(row->error) : "-");
        printf("\n");
    }
    printf("%d of %zu rows differ from the board\n", failed, sizeof rows / sizeof rows[0]);
    return failed ? 1 : 0;
}
