/*
 * Talks to a device over the Linux spidev driver, in two layers. SpiDevice opens and configures
 * one node and runs messages on it, answering a failure with false and keeping the operation's
 * name and errno. The Spi_ functions work on one process-wide SpiDevice, which Spi_Open must have
 * created before a transfer; Spi_Open also maps the GPIO block, and Spi_Close releases both. Their
 * transfers do not return a failure to the caller: it goes to Spi_ReportTransferFailure, which
 * raises chip select, runs the program's handler if there is one, and ends the process unless that
 * handler leaves by an exception.
 */
#include "SpiDevice.h"

#include "GpioBlock.h"
#include "RetryInterrupted.h"
#include "ScopedFlag.h"
#include "eve_check.h"

#include <QDebug>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t SpiBitsPerWord = 8;
QString spiDevicePath = QString::fromLatin1(SPI_DEFAULT_DEVICE);
uint32_t spiSpeedHz = SPI_DEFAULT_SPEED_HZ;

SpiDevice* spiDevice = nullptr;
Spi_TransferFailureHandler_t transferFailureHandler = nullptr;
// Set while the program's handler runs, so that a second failure raised from inside it goes
// straight to the default report and exit.
bool inTransferFailureHandler = false;

[[noreturn]] void defaultTransferFailure(const Spi_TransferFailure_t* failure) {
    std::fprintf(stderr, "%s: SPI %s of %" PRIu32 " bytes failed: %s\n", failure->device,
                 failure->operation, failure->length, std::strerror(failure->error));
    std::fflush(stderr);
    std::exit(SPI_EXIT_TRANSFER_FAILED);
}

const char* operationOf(bool sends, bool receives) {
    if (sends && receives)
        return "exchange";
    return receives ? "receive" : "send";
}

// One checked message of the process-wide device.
void checkedMessage(const SpiRecord* records, unsigned count) {
    // Returning means the message succeeded, so callers need no result to test. On failure the
    // records are summed up for the report: a 3-byte send followed by a 64-byte receive is
    // reported as an "exchange" of 67 bytes.
    if (spiDevice->message(records, count))
        return;
    bool sends = false, receives = false;
    uint32_t length = 0;
    for (unsigned i = 0; i < count; ++i) {
        sends = sends || records[i].tx != nullptr;
        receives = receives || records[i].rx != nullptr;
        length += records[i].length;
    }
    // Held in a local because the report carries only a pointer to these bytes, which must stay
    // valid while the handler runs.
    const QByteArray path = spiDevice->path().toLocal8Bit();
    const Spi_TransferFailure_t failure = {path.constData(), operationOf(sends, receives), length,
                                           spiDevice->lastError()};
    Spi_ReportTransferFailure(&failure);
}

void checkedTransfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
    const SpiRecord record = {tx, rx, length};
    checkedMessage(&record, 1);
}

// ", spi" when the node's group can be named.
QString ownerGroup(const QString& path) {
    struct stat node;
    if (stat(path.toLocal8Bit().constData(), &node) != 0)
        return QString();
    const group* owner = getgrgid(node.st_gid);
    return owner ? QStringLiteral(", %1").arg(QString::fromLocal8Bit(owner->gr_name)) : QString();
}

// The second line of the open failure: the path, the reason, and what usually causes it.
QString openFailureDetail(const SpiDevice& device) {
    QString detail = device.path() + QStringLiteral(": ");
    // A failed open needs no further name after the path; a failed configuration request is named,
    // since the node itself could be opened.
    if (std::strcmp(device.lastOperation(), "open") != 0)
        detail += QString::fromLatin1(device.lastOperation()) + QStringLiteral(" failed: ");
    detail += QString::fromLocal8Bit(std::strerror(device.lastError()));
    if (device.lastError() == ENOENT && device.path() == QLatin1String(SPI_DEFAULT_DEVICE))
        detail += QStringLiteral(" (SPI is not enabled: add dtparam=spi=on to the boot "
                                 "configuration and reboot)");
    else if (device.lastError() == ENOENT)
        detail += QStringLiteral(" (the board has no such SPI device, or its bus is not enabled "
                                 "in the boot configuration; ls /dev/spidev* lists those it "
                                 "has)");
    else if (device.lastError() == EACCES)
        detail += QStringLiteral(" (the user is not in the group that owns the node%1)")
                      .arg(ownerGroup(device.path()));
    return detail;
}

} // namespace

SpiDevice::SpiDevice(const QString& path) : m_path(path) {}

bool SpiDevice::open() {
    // Opened here rather than by QFile, so that the reason of a failure is the open's own errno;
    // without O_CREAT a missing node fails instead of being created as a regular file.
    const QByteArray path = m_path.toLocal8Bit();
    const int fd =
        Platform_RetryInterrupted([&] { return ::open(path.constData(), O_RDWR | O_CLOEXEC); });
    if (fd < 0)
        return failed("open");
    // Once this succeeds, m_file owns the descriptor and closes it. When it fails, the descriptor
    // is still ours to close, after failed() has saved errno.
    if (!m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        failed("open");
        ::close(fd);
        return false;
    }
    // Set before the setters run, because configure() hands m_fd to the driver.
    m_fd = fd;
    // Sends the remembered settings, defaults or those set before the open, each setter storing
    // its member back onto itself. The first failure stops the chain, and its name and errno
    // survive the close() below for the caller to report.
    if (setMode(&m_mode) && setBitsPerWord(&m_bitsPerWord) && setMaxSpeedHz(&m_maxSpeedHz))
        return true;
    close();
    return false;
}

void SpiDevice::close() {
    m_file.close();
    m_fd = -1;
}

bool SpiDevice::configure(unsigned long request, const char* name, const void* value) {
    // Before the open there is no driver to tell: the setter has already stored the value, and
    // open() sends it.
    if (!isOpen())
        return true;
    if (Platform_RetryInterrupted([&] { return ioctl(m_fd, request, value); }) >= 0)
        return true;
    return failed(name);
}

bool SpiDevice::failed(const char* operation) {
    // Must run directly after the failing call, since any later library call may change errno.
    m_lastOperation = operation;
    m_lastError = errno;
    return false;
}

bool SpiDevice::setMode(const uint32_t* mode) {
    m_mode = *mode;
    return configure(SPI_IOC_WR_MODE32, "SPI_IOC_WR_MODE32", &m_mode);
}

bool SpiDevice::setBitsPerWord(const uint32_t* bits) {
    m_bitsPerWord = *bits;
    // The kernel reads the first byte only, which on this little-endian host is the value.
    return configure(SPI_IOC_WR_BITS_PER_WORD, "SPI_IOC_WR_BITS_PER_WORD", &m_bitsPerWord);
}

bool SpiDevice::setMaxSpeedHz(const uint32_t* speed) {
    m_maxSpeedHz = *speed;
    return configure(SPI_IOC_WR_MAX_SPEED_HZ, "SPI_IOC_WR_MAX_SPEED_HZ", &m_maxSpeedHz);
}

// Whether the driver can take the records as one message. A record that both sends and receives
// counts towards both buffer sums but only once towards the total: 100 bytes each way add 100 to
// the total. No records at all fit; message() is what refuses a count of zero.
bool SpiDevice::fits(const SpiRecord* records, unsigned count) {
    uint32_t sent = 0, received = 0, total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (records[i].length > MaxTransferBytes)
            return false;
        total += records[i].length;
        if (records[i].tx)
            sent += bufferShare(records[i].length);
        if (records[i].rx)
            received += bufferShare(records[i].length);
    }
    return sent <= MaxTransferBytes && received <= MaxTransferBytes && total <= MaxTransferBytes;
}

bool SpiDevice::transfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
    const SpiRecord record = {tx, rx, length};
    return message(&record, 1);
}

bool SpiDevice::message(const SpiRecord* records, unsigned count) {
    // The request names the record count, so it is a constant per count.
    constexpr unsigned long requests[] = {SPI_IOC_MESSAGE(1), SPI_IOC_MESSAGE(2),
                                          SPI_IOC_MESSAGE(3), SPI_IOC_MESSAGE(4)};
    constexpr unsigned MaxRecords = sizeof requests / sizeof requests[0];
    // Checked before use, because count selects the request and bounds the writes into the fixed
    // array below.
    EVE_CHECK(count >= 1 && count <= MaxRecords && "SPI message of 1 to 4 records");
    // Zero speed, word size and delays: the device's configuration applies to every record.
    spi_ioc_transfer message[MaxRecords];
    std::memset(message, 0, sizeof message);
    for (unsigned i = 0; i < count; ++i) {
        // A null pointer becomes address 0, which spidev takes as no buffer: without tx it shifts
        // out zeros, without rx it drops what comes in.
        message[i].tx_buf = reinterpret_cast<uintptr_t>(records[i].tx);
        message[i].rx_buf = reinterpret_cast<uintptr_t>(records[i].rx);
        message[i].len = records[i].length;
        message[i].cs_change = m_csChange ? 1 : 0;
    }
    if (Platform_RetryInterrupted([&] { return ioctl(m_fd, requests[count - 1], message); }) >= 0)
        return true;
    return failed("SPI_IOC_MESSAGE");
}

bool SpiDevice::write(const QByteArray& data) {
    return transfer(reinterpret_cast<const uint8_t*>(data.constData()), nullptr,
                    static_cast<uint32_t>(data.size()));
}

QByteArray SpiDevice::read(int32_t length) {
    // A refused length returns before any request is made, so lastError() still describes an
    // earlier failure. An empty result therefore does not tell a refusal from a failed transfer.
    if (length < 0 || static_cast<uint32_t>(length) > MaxTransferBytes)
        return QByteArray();
    QByteArray received(length, Qt::Uninitialized);
    if (!transfer(nullptr, reinterpret_cast<uint8_t*>(received.data()),
                  static_cast<uint32_t>(length)))
        return QByteArray();
    return received;
}

QByteArray SpiDevice::exchange(const QByteArray& data) {
    if (static_cast<uint32_t>(data.size()) > MaxTransferBytes)
        return QByteArray();
    QByteArray received(data.size(), Qt::Uninitialized);
    if (!transfer(reinterpret_cast<const uint8_t*>(data.constData()),
                  reinterpret_cast<uint8_t*>(received.data()), static_cast<uint32_t>(data.size())))
        return QByteArray();
    return received;
}

void Spi_SetDevicePath(const QString& path) {
    // Read only when Spi_Open creates the device, so a change made while one exists takes effect
    // after Spi_Close and the next Spi_Open.
    spiDevicePath = path;
}

void Spi_SetSpeedHz(uint32_t hz) {
    spiSpeedHz = hz;
}

int Spi_Open() {
    // Comes first, so that the pins can be driven as soon as a device exists; a block already
    // mapped is kept.
    Gpio_Init();
    // The run opens the platform twice; the device configured the first time stays in use.
    if (spiDevice && spiDevice->isOpen())
        return 0;
    if (!spiDevice)
        spiDevice = new SpiDevice(spiDevicePath);
    // The device is still closed here, so both calls only store their values and cannot fail;
    // open() then sends them together with the mode.
    spiDevice->setBitsPerWord(&SpiBitsPerWord);
    spiDevice->setMaxSpeedHz(&spiSpeedHz);
    if (!spiDevice->open()) {
        qDebug("can't open device");
        qDebug("%s", qPrintable(openFailureDetail(*spiDevice)));
        std::exit(1);
    }
    return 0;
}

void Spi_Close() {
    Gpio_Release();
    if (spiDevice) {
        spiDevice->close();
        delete spiDevice;
        // Cleared so that the next Spi_Open builds a new device from the current path and speed,
        // and so that a transfer before then stops at its check.
        spiDevice = nullptr;
    }
}

void Spi_Write(const uint8_t* data, uint16_t length) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    checkedTransfer(data, nullptr, length);
}

uint8_t Spi_ExchangeByte(uint8_t byte) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    uint8_t received = 0;
    checkedTransfer(&byte, &received, 1);
    return received;
}

void Spi_Read(uint8_t* destination, uint16_t length) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    // Each piece is a message of its own, stored at its offset in destination. A failing piece
    // does not return here, so no later piece is requested after it.
    Spi_InPieces(length, [destination](uint32_t at, uint16_t piece) {
        checkedTransfer(nullptr, destination + at, piece);
    });
}

void Spi_Message(const SpiRecord* records, unsigned count) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    EVE_CHECK(SpiDevice::fits(records, count) && "SPI message within the driver's buffer");
    checkedMessage(records, count);
}

void Spi_SetTransferFailureHandler(Spi_TransferFailureHandler_t handler) {
    // A null handler brings back the default report and exit.
    transferFailureHandler = handler;
}

void Spi_ReportTransferFailure(const Spi_TransferFailure_t* failure) {
    // The GPIO block is mapped for as long as the device is open.
    if (spiDevice)
        Gpio_WritePin(Gpio_ChipSelectPin(), 1);
    // A transfer that fails inside the handler must not recurse into it.
    if (transferFailureHandler && !inTransferFailureHandler) {
        const ScopedFlag running(inTransferFailureHandler);
        transferFailureHandler(failure);
    }
    // Reached without a handler, from a failure inside the handler, or when the handler simply
    // returns; it ends the process, so no caller carries on with data that was not transferred.
    defaultTransferFailure(failure);
}
