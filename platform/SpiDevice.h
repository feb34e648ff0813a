#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>

// One record of an SPI message: length bytes, tx sent (zeros when null), the bytes received
// stored in rx (dropped when null).
struct SpiRecord {
    const uint8_t* tx;
    uint8_t* rx;
    uint32_t length;
};

// One spidev character device: configuration by ioctl and messages of one or more records. It
// knows nothing of the controller's framing; the controller's chip select is a GPIO pin driven by
// the layer above.
class SpiDevice {
  public:
    // spidev's default buffer ("bufsiz"): the driver refuses a longer message with EMSGSIZE, so
    // no transfer of this system is longer, receives included.
    static constexpr uint32_t MaxTransferBytes = 4096;
    // The driver copies what a message sends through one buffer of MaxTransferBytes and what it
    // receives through another, each record's part rounded up to the DMA alignment (at most 128
    // bytes, on a 64-bit Pi): a record of 3 bytes takes 128 of them.
    static constexpr uint32_t RecordAlignment = 128;
    static constexpr uint32_t bufferShare(uint32_t length) {
        return (length + RecordAlignment - 1) / RecordAlignment * RecordAlignment;
    }
    // Whether the driver takes the message: each direction's shares within MaxTransferBytes, and
    // (as older drivers with one buffer for both directions count) all records together.
    static bool fits(const SpiRecord* records, unsigned count);

    // A device on the node at path, not yet opened; mode 0, 8-bit words and 20 MHz until set.
    explicit SpiDevice(const QString& path);

    // Opens the node and applies mode, word size and speed; false when any of it fails, with
    // lastOperation() and lastError() telling which step and why (the node is closed again).
    bool open();
    // Closes the node; the recorded configuration stays for the next open.
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    // Each records the value (the SPI mode bits, the word size in bits, the clock in Hz) and, when
    // the device is open, applies it at once with SPI_IOC_WR_MODE32, SPI_IOC_WR_BITS_PER_WORD or
    // SPI_IOC_WR_MAX_SPEED_HZ; false when the driver refused it.
    bool setMode(const uint32_t* mode);
    bool setBitsPerWord(const uint32_t* bits);
    bool setMaxSpeedHz(const uint32_t* speed);

    // The values last recorded, applied or not.
    uint32_t mode() const { return m_mode; }
    uint32_t bitsPerWord() const { return m_bitsPerWord; }
    uint32_t maxSpeedHz() const { return m_maxSpeedHz; }
    // The cs_change flag of the transfers that follow (false: the driver's own chip select stays
    // as the transfer left it; the controller's is the layer's GPIO pin anyway).
    bool csChange() const { return m_csChange; }
    void setCsChange(bool change) { m_csChange = change; }
    QString path() const { return m_path; }

    // One SPI_IOC_MESSAGE(1) of length bytes at the configured mode, word size and speed: tx
    // sent (zeros when null), the bytes received stored in rx (dropped when null). Made again
    // when a signal interrupts it; false on failure, with lastError() set.
    bool transfer(const uint8_t* tx, uint8_t* rx, uint32_t length);
    // One SPI_IOC_MESSAGE(count) of the records in order, within one call; false on failure (the
    // driver's EMSGSIZE for a message that does not fit), with lastError() set.
    bool message(const SpiRecord* records, unsigned count);
    // Sends data, dropping what comes back; false on failure.
    bool write(const QByteArray& data);
    // Receives length bytes (zeros sent). Empty on failure, and for a length outside
    // 0 ... MaxTransferBytes.
    QByteArray read(int32_t length);
    // Sends data and returns the bytes received meanwhile; empty on failure and for data longer
    // than MaxTransferBytes.
    QByteArray exchange(const QByteArray& data);

    // The step that failed last ("open", "SPI_IOC_WR_MODE32", ...) and its errno.
    const char* lastOperation() const { return m_lastOperation; }
    int lastError() const { return m_lastError; }

  private:
    bool configure(unsigned long request, const char* name, const void* value);
    // Records the step that failed and errno; false.
    bool failed(const char* operation);

    uint32_t m_mode = 0;
    uint32_t m_bitsPerWord = 8;
    uint32_t m_maxSpeedHz = 20000000;
    QString m_path;
    QFile m_file;
    bool m_csChange = false;
    int m_fd = -1;
    const char* m_lastOperation = "";
    int m_lastError = 0;
};

// The node and clock of the process-wide device below: set before the first Spi_Open (a device
// that is already open stays as it was opened).
constexpr const char* SPI_DEFAULT_DEVICE = "/dev/spidev0.0";
constexpr uint32_t SPI_DEFAULT_SPEED_HZ = 3000000;
void Spi_SetDevicePath(const QString& path);
void Spi_SetSpeedHz(uint32_t hz);

// The process-wide device (on "/dev/spidev0.0" unless set) through which the hardware layer talks.
// Every transfer's result is checked: a failed one goes to the transfer-failure handler below and
// these functions return only after transfers that succeeded. Each is a plain transfer: the
// controller's chip select is the GPIO pin the platform knows (Gpio_ChipSelectPin), which the
// caller drives around a transaction and Spi_ReportTransferFailure releases when one fails.

// Maps the GPIO block (Gpio_Init) and opens the device at mode 0, 8-bit words and the set clock
// (3 MHz unless set); returns 0. A second call while it is open keeps the device as it is. A node
// that cannot be opened or configured ends the process with status 1 after "can't open device"
// and a line naming the node, the step and the reason on Qt's debug channel.
int Spi_Open();
// Unmaps the GPIO block, closes and forgets the device.
void Spi_Close();
// Sends length bytes (at most SpiDevice::MaxTransferBytes) in one transfer.
void Spi_Write(const uint8_t* data, uint16_t length);
// Sends one byte and returns the byte received with it.
uint8_t Spi_ExchangeByte(uint8_t byte);
// Receives length bytes into destination (zeros are sent), in transfers of at most
// SpiDevice::MaxTransferBytes.
void Spi_Read(uint8_t* destination, uint16_t length);
// The records in one message (one system call); they must fit (SpiDevice::fits). A failure names
// the operation "send" when no record receives, "receive" when none sends, else "exchange", and
// the records' byte count.
void Spi_Message(const SpiRecord* records, unsigned count);

// The split of length bytes into transfers of at most SpiDevice::MaxTransferBytes, for a caller
// whose data run longer: transfer(offset, piece) for each piece, in order. Sends nothing itself.
template <class Transfer> void Spi_InPieces(uint32_t length, Transfer transfer) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, SpiDevice::MaxTransferBytes);
        transfer(done, static_cast<uint16_t>(piece));
        done += piece;
    }
}

// ---- Transfer failures ------------------------------------------------------------------------

typedef struct {
    const char* device;    // "/dev/spidev0.0"
    const char* operation; // "send", "receive" or "exchange"
    uint32_t length;       // the transfer's byte count
    int error;             // errno
} Spi_TransferFailure_t;

typedef void (*Spi_TransferFailureHandler_t)(const Spi_TransferFailure_t* failure);

enum : int { SPI_EXIT_TRANSFER_FAILED = 1 };

// Installs a handler (nullptr restores the default, which prints one line naming the device, the
// operation, the byte count and the reason, and exits with SPI_EXIT_TRANSFER_FAILED). A handler
// must not return; one that does, or a failure inside the handler, ends in the default. It may
// leave by throwing: the exception passes out of the failed call, and the next failure goes to
// the handler again.
void Spi_SetTransferFailureHandler(Spi_TransferFailureHandler_t handler);
// Hands a failure to the installed handler, or to the default when there is none or it returns.
// A transfer fails in the middle of a transaction, so the controller's chip-select pin
// (Gpio_ChipSelectPin) is driven high first: a process that ends there must not leave the
// controller selected for the next one.
[[noreturn]] void Spi_ReportTransferFailure(const Spi_TransferFailure_t* failure);
