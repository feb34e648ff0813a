#include "spidev_node.h"

#include "real.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace evesim::shim {
namespace {

// What the spidev driver lets a program set at all.
constexpr uint32_t driverModeMask = SPI_MODE_X_MASK | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_3WIRE |
                                    SPI_LOOP | SPI_NO_CS | SPI_READY | SPI_TX_DUAL | SPI_TX_QUAD |
                                    SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL |
                                    SPI_RX_CPHA_FLIP;
// What the BCM2835 master does.
constexpr uint32_t masterModeBits = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;
// Wide-bus bits the SPI core drops with a warning where the master cannot do them.
constexpr uint32_t wideBits =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;

// Where process_vm_readv is missing or refused (qemu-user, a seccomp filter), the bytes go
// through a pipe instead: the kernel (or qemu) checks the program's pointer as it copies.
bool unavailable(ssize_t n) {
    return n < 0 && (errno == ENOSYS || errno == EPERM);
}

constexpr size_t pipeChunk = 4096; // never more than a pipe holds

// A pipe of its own for each copy: one the program cannot have closed or replaced with dup2.
bool throughPipe(void* to, const void* from, size_t length) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    bool ok = true;
    for (size_t done = 0; ok && done < length; done += pipeChunk) {
        const size_t n = std::min(pipeChunk, length - done);
        ok = REAL(write)(fds[1], in + done, n) == ssize_t(n) &&
             REAL(read)(fds[0], out + done, n) == ssize_t(n);
    }
    REAL(close)(fds[0]);
    REAL(close)(fds[1]);
    return ok;
}

// The SPI core's spi_setup: the mode checked against what the master can do, wide bits dropped.
int setup(uint32_t& mode) {
    if (__builtin_popcount(mode & (SPI_TX_DUAL | SPI_TX_QUAD)) > 1 ||
        __builtin_popcount(mode & (SPI_RX_DUAL | SPI_RX_QUAD)) > 1)
        return EINVAL;
    if ((mode & SPI_3WIRE) && (mode & wideBits))
        return EINVAL;
    uint32_t bad = mode & ~(masterModeBits | SPI_CS_WORD);
    mode &= ~(bad & wideBits);
    bad &= ~wideBits;
    return bad ? EINVAL : 0;
}

uint64_t alignUp(uint64_t n, uint32_t align) {
    return align > 1 ? (n + align - 1) / align * align : n;
}

bool validNbits(uint8_t nbits) {
    // Dual and quad need the mode's wide bits, which the Pi never keeps.
    return nbits == 0 || nbits == 1; // 1: one line
}

// The process the program's buffers are in; a forked child asks for its own.
pid_t self() {
    static pid_t pid = [] {
        pthread_atfork(nullptr, nullptr, [] { pid = getpid(); });
        return getpid();
    }();
    return pid;
}

// Where the heap the break bounds begins, from the "[heap]" line of /proc/self/maps; the break
// of the first call where that cannot be read.
uintptr_t heapStart() {
    static const uintptr_t start = [] {
        const uintptr_t now = uintptr_t(sbrk(0));
        int fd = REAL(open)("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return now;
        std::string maps;
        char chunk[8192];
        for (ssize_t n; maps.size() < (1u << 20) && (n = REAL(read)(fd, chunk, sizeof chunk)) > 0;)
            maps.append(chunk, size_t(n));
        REAL(close)(fd);
        size_t heap = maps.find("[heap]");
        if (heap == std::string::npos)
            return now;
        size_t line = maps.rfind('\n', heap);
        line = line == std::string::npos ? 0 : line + 1;
        const uintptr_t begin = std::strtoull(maps.c_str() + line, nullptr, 16);
        return begin && begin <= now ? begin : now;
    }();
    return start;
}

// Memory the program has mapped for reading and writing for certain, which needs no system call
// to reach safely: the calling thread's stack above the shim's own frame, and the heap below the
// break. Anything else is checked by the kernel.
__attribute__((noinline)) bool surelyMapped(uint64_t address, size_t length) {
    const uintptr_t begin = uintptr_t(address), end = begin + length;
    if (end < begin || begin == 0)
        return false;
    __attribute__((tls_model("initial-exec"))) static thread_local uintptr_t stackTop = 0;
    if (!stackTop) {
        pthread_attr_t attributes;
        void* base = nullptr;
        size_t size = 0;
        stackTop = 1;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            if (pthread_attr_getstack(&attributes, &base, &size) == 0)
                stackTop = uintptr_t(base) + size;
            pthread_attr_destroy(&attributes);
        }
    }
    const uintptr_t here = uintptr_t(__builtin_frame_address(0));
    if (begin >= here && end <= stackTop)
        return true;
    return begin >= heapStart() && end <= uintptr_t(sbrk(0));
}

} // namespace

bool copyFromProgram(void* to, uint64_t from, size_t length) {
    if (length == 0)
        return true;
    if (surelyMapped(from, length)) {
        std::memcpy(to, reinterpret_cast<const void*>(uintptr_t(from)), length);
        return true;
    }
    iovec local{to, length};
    iovec remote{reinterpret_cast<void*>(uintptr_t(from)), length};
    ssize_t n = process_vm_readv(self(), &local, 1, &remote, 1, 0);
    if (unavailable(n))
        return throughPipe(to, remote.iov_base, length);
    return n == ssize_t(length);
}

bool copyToProgram(uint64_t to, const void* from, size_t length) {
    if (length == 0)
        return true;
    if (surelyMapped(to, length)) {
        std::memcpy(reinterpret_cast<void*>(uintptr_t(to)), from, length);
        return true;
    }
    iovec local{const_cast<void*>(from), length};
    iovec remote{reinterpret_cast<void*>(uintptr_t(to)), length};
    ssize_t n = process_vm_writev(self(), &local, 1, &remote, 1, 0);
    if (unavailable(n))
        return throughPipe(remote.iov_base, from, length);
    return n == ssize_t(length);
}

SpidevNode::SpidevNode(uint32_t bufsiz, uint32_t align) : bufsiz_(bufsiz), align_(align) {}

void SpidevNode::configure(uint32_t bufsiz, uint32_t align) {
    bufsiz_ = bufsiz;
    align_ = align;
}

void SpidevNode::closed() {
    if (users_ > 0 && --users_ == 0)
        speedHz_ = maxSpeedHz;
}

bool SpidevNode::isSetting(unsigned long request) {
    switch (request) {
    case SPI_IOC_RD_MODE:
    case SPI_IOC_WR_MODE:
    case SPI_IOC_RD_MODE32:
    case SPI_IOC_WR_MODE32:
    case SPI_IOC_RD_LSB_FIRST:
    case SPI_IOC_WR_LSB_FIRST:
    case SPI_IOC_RD_BITS_PER_WORD:
    case SPI_IOC_WR_BITS_PER_WORD:
    case SPI_IOC_RD_MAX_SPEED_HZ:
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return true;
    default:
        return false;
    }
}

SpidevNode::Setting SpidevNode::setting(unsigned long request, void* arg) {
    Setting s;
    const uint64_t address = uintptr_t(arg);
    auto get = [&](size_t size) {
        uint32_t value = 0;
        uint8_t byte = 0;
        bool ok = size == 1 ? copyFromProgram(&byte, address, 1)
                            : copyFromProgram(&value, address, sizeof value);
        s.value = size == 1 ? byte : value;
        s.error = ok ? 0 : EFAULT;
        return ok;
    };
    auto put = [&](uint32_t value, size_t size) {
        s.value = size == 1 ? uint8_t(value) : value;
        uint8_t byte = uint8_t(value);
        bool ok = size == 1 ? copyToProgram(address, &byte, 1)
                            : copyToProgram(address, &value, sizeof value);
        s.error = ok ? 0 : EFAULT;
    };
    // What the driver shows of the mode: never SPI_CS_HIGH on a GPIO chip select.
    const uint32_t shownMode = mode_ & ~uint32_t(SPI_CS_HIGH) & driverModeMask;
    switch (request) {
    case SPI_IOC_RD_MODE:
        s.name = "RD_MODE";
        put(shownMode, 1);
        break;
    case SPI_IOC_RD_MODE32:
        s.name = "RD_MODE32";
        put(shownMode, 4);
        break;
    case SPI_IOC_RD_LSB_FIRST:
        s.name = "RD_LSB_FIRST";
        put(mode_ & SPI_LSB_FIRST ? 1 : 0, 1);
        break;
    case SPI_IOC_RD_BITS_PER_WORD:
        s.name = "RD_BITS_PER_WORD";
        put(wordBits, 1);
        break;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        s.name = "RD_MAX_SPEED_HZ";
        put(speedHz_, 4);
        break;
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_MODE32: {
        const bool narrow = request == SPI_IOC_WR_MODE;
        s.name = narrow ? "MODE" : "MODE32";
        s.write = true;
        if (!get(narrow ? 1 : 4))
            break;
        if (s.value & ~driverModeMask) {
            s.error = EINVAL;
            break;
        }
        // The driver marks a GPIO chip select active high and leaves the polarity to the GPIO
        // library, so the program's SPI_CS_HIGH changes nothing.
        uint32_t mode = (s.value | SPI_CS_HIGH) & SPI_MODE_USER_MASK;
        s.error = setup(mode);
        if (!s.error)
            mode_ = mode;
        break;
    }
    case SPI_IOC_WR_LSB_FIRST: {
        s.name = "LSB_FIRST";
        s.write = true;
        if (!get(1))
            break;
        uint32_t mode = s.value ? mode_ | SPI_LSB_FIRST : mode_ & ~uint32_t(SPI_LSB_FIRST);
        s.error = setup(mode);
        if (!s.error)
            mode_ = mode;
        break;
    }
    case SPI_IOC_WR_BITS_PER_WORD:
        s.name = "BITS_PER_WORD";
        s.write = true;
        if (get(1) && s.value != 0 && s.value != wordBits)
            s.error = EINVAL;
        break;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        s.name = "MAX_SPEED_HZ";
        s.write = true;
        if (!get(4))
            break;
        if (s.value == 0)
            s.error = EINVAL;
        else
            speedHz_ = s.value; // read back as asked; the master clamps it per transfer
        break;
    default:
        s.error = ENOTTY;
        break;
    }
    return s;
}

namespace {

void restart(SpidevNode::Message& m) {
    m.error = 0;
    m.why.clear();
    m.transfers.clear();
    m.tx.clear();
    m.rx.clear();
}

// Adds the record's bytes to send to the message; false where the program cannot lend them.
bool copyIn(SpidevNode::Message& m, SpidevNode::Transfer& t) {
    if (surelyMapped(t.user.tx_buf, t.user.len)) {
        t.txDirect = reinterpret_cast<const uint8_t*>(uintptr_t(t.user.tx_buf));
        return true;
    }
    t.txOffset = m.tx.size();
    m.tx.resize(m.tx.size() + t.user.len);
    return copyFromProgram(m.tx.data() + t.txOffset, t.user.tx_buf, t.user.len);
}

// A share of a bounce buffer past its end.
void refuse(SpidevNode::Message& m, const char* way, uint64_t total, uint32_t align,
            const char* side, uint32_t bufsiz) {
    m.error = EMSGSIZE;
    m.why = std::string("SPI message ") + way + " " + std::to_string(total) +
            " bytes (records rounded up to " + std::to_string(align) + ") " + side +
            " spidev's buffer of " + std::to_string(bufsiz) + " bytes: EMSGSIZE";
}

uint32_t clampedSpeed(uint32_t hz) {
    return std::min(hz, SpidevNode::maxSpeedHz);
}

void makeRoom(SpidevNode::Message& m) {
    size_t size = 0;
    for (SpidevNode::Transfer& t : m.transfers)
        if (t.user.rx_buf) {
            t.rxOffset = size;
            size += t.user.len;
        }
    m.rx.assign(size, 0);
}

} // namespace

void SpidevNode::message(unsigned long request, const void* arg, Message& m) const {
    restart(m);
    if (_IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE) {
        m.error = ENOTTY;
        return;
    }
    const size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer)) {
        m.error = EINVAL;
        return;
    }
    m.records.resize(size / sizeof(spi_ioc_transfer));
    if (m.records.empty())
        return;
    if (!copyFromProgram(m.records.data(), uintptr_t(arg), size)) {
        m.error = EFAULT;
        return;
    }
    // The driver's walk: each record takes its share of the send and the receive bounce buffer
    // (each bufsiz long, shares rounded up to the alignment) and has its bytes copied in, in turn.
    uint64_t total = 0, txTotal = 0, rxTotal = 0;
    for (const spi_ioc_transfer& r : m.records) {
        const uint64_t aligned = alignUp(r.len, align_);
        total += r.len;
        if (total > INT_MAX || r.len > INT_MAX) {
            m.error = EMSGSIZE;
            m.why = "SPI message of " + std::to_string(total) + " bytes: EMSGSIZE";
            return;
        }
        Transfer t{r, 0, nullptr, 0, clampedSpeed(r.speed_hz ? r.speed_hz : speedHz_)};
        if (r.rx_buf && (rxTotal += aligned) > bufsiz_) {
            refuse(m, "receives", rxTotal, align_, "into", bufsiz_);
            return;
        }
        if (r.tx_buf) {
            if ((txTotal += aligned) > bufsiz_) {
                refuse(m, "sends", txTotal, align_, "from", bufsiz_);
                return;
            }
            if (!copyIn(m, t)) {
                m.error = EFAULT;
                return;
            }
        }
        m.transfers.push_back(t);
    }
    complete(m);
}

void SpidevNode::halfDuplex(uint64_t txBuf, uint64_t rxBuf, size_t count, Message& m) const {
    restart(m);
    if (count > bufsiz_) {
        m.error = EMSGSIZE;
        m.why = "SPI " + std::string(txBuf ? "write" : "read") + " of " + std::to_string(count) +
                " bytes exceeds spidev's buffer of " + std::to_string(bufsiz_) + " bytes: EMSGSIZE";
        return;
    }
    spi_ioc_transfer r{};
    r.tx_buf = txBuf;
    r.rx_buf = rxBuf;
    r.len = uint32_t(count);
    Transfer t{r, 0, nullptr, 0, clampedSpeed(speedHz_)};
    if (txBuf && !copyIn(m, t)) {
        m.error = EFAULT;
        return;
    }
    m.transfers.push_back(t);
    complete(m);
}

// Every record in: the SPI core's checks, then room for what comes back.
void SpidevNode::complete(Message& message) const {
    message.error = validate(message);
    if (!message.error)
        makeRoom(message);
}

// The SPI core's checks of a message, after the driver has copied it in.
int SpidevNode::validate(const Message& message) const {
    if (mode_ & SPI_3WIRE)
        for (const Transfer& t : message.transfers)
            if (t.user.tx_buf && t.user.rx_buf)
                return EINVAL;
    for (const Transfer& t : message.transfers) {
        const spi_ioc_transfer& r = t.user;
        if (r.bits_per_word != 0 && r.bits_per_word != wordBits)
            return EINVAL;
        if (r.tx_buf && !validNbits(r.tx_nbits))
            return EINVAL;
        if (r.rx_buf && !validNbits(r.rx_nbits))
            return EINVAL;
    }
    return 0;
}

uint64_t SpidevNode::transferNs(const Transfer& t) {
    return uint64_t(t.user.len) * 8 * 1000000000u / t.speedHz + uint64_t(t.user.delay_usecs) * 1000;
}

} // namespace evesim::shim
