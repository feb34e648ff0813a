#include "SpiDevice.h"

#include "GpioBlock.h"
#include "eve_check.h"

#include <QDebug>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace {

constexpr const char* SpiDevicePath = "/dev/spidev0.0";
constexpr uint32_t SpiBitsPerWord = 8;
constexpr uint32_t SpiSpeedHz = 3000000;

SpiDevice* spiDevice = nullptr;

} // namespace

SpiDevice::SpiDevice(const QString& path) : m_file(path) {}

bool SpiDevice::open() {
    // ExistingOnly: a missing node must fail here instead of being created as a regular file.
    const bool opened = m_file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly);
    m_fd = m_file.handle();
    if (opened) {
        setMode(&m_mode);
        setBitsPerWord(&m_bitsPerWord);
        setMaxSpeedHz(&m_maxSpeedHz);
    }
    return opened;
}

void SpiDevice::close() {
    m_file.close();
    m_fd = -1;
}

void SpiDevice::setMode(const uint32_t* mode) {
    m_mode = *mode;
    if (isOpen())
        ioctl(m_fd, SPI_IOC_WR_MODE32, &m_mode);
}

void SpiDevice::setBitsPerWord(const uint32_t* bits) {
    m_bitsPerWord = *bits;
    // The kernel reads the first byte only, which on this little-endian host is the value.
    if (isOpen())
        ioctl(m_fd, SPI_IOC_WR_BITS_PER_WORD, &m_bitsPerWord);
}

void SpiDevice::setMaxSpeedHz(const uint32_t* speed) {
    m_maxSpeedHz = *speed;
    if (isOpen())
        ioctl(m_fd, SPI_IOC_WR_MAX_SPEED_HZ, &m_maxSpeedHz);
}

bool SpiDevice::transfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
    // Zero speed, word size and delays: the device's configuration applies to every transfer.
    spi_ioc_transfer record;
    std::memset(&record, 0, sizeof record);
    record.tx_buf = reinterpret_cast<uintptr_t>(tx);
    record.rx_buf = reinterpret_cast<uintptr_t>(rx);
    record.len = length;
    record.cs_change = m_csChange ? 1 : 0;
    return ioctl(m_fd, SPI_IOC_MESSAGE(1), &record) >= 0;
}

bool SpiDevice::write(const QByteArray& data) {
    return transfer(reinterpret_cast<const uint8_t*>(data.constData()), nullptr,
                    static_cast<uint32_t>(data.size()));
}

QByteArray SpiDevice::read(int32_t length) {
    if (length < 0 || static_cast<uint32_t>(length) > ReceiveCapacity)
        return QByteArray();
    uint8_t received[ReceiveCapacity];
    if (!transfer(nullptr, received, static_cast<uint32_t>(length)))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(received), length);
}

QByteArray SpiDevice::exchange(const QByteArray& data) {
    if (static_cast<uint32_t>(data.size()) > ReceiveCapacity)
        return QByteArray();
    uint8_t received[ReceiveCapacity];
    if (!transfer(reinterpret_cast<const uint8_t*>(data.constData()), received,
                  static_cast<uint32_t>(data.size())))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(received), data.size());
}

int Spi_Open() {
    Gpio_Init();
    // The run opens the platform twice; the device configured the first time stays in use.
    if (spiDevice && spiDevice->isOpen())
        return 0;
    if (!spiDevice)
        spiDevice = new SpiDevice(QString::fromLatin1(SpiDevicePath));
    spiDevice->setBitsPerWord(&SpiBitsPerWord);
    spiDevice->setMaxSpeedHz(&SpiSpeedHz);
    if (!spiDevice->open()) {
        qDebug("can't open device");
        std::exit(1);
    }
    return 0;
}

void Spi_Close() {
    Gpio_Release();
    if (spiDevice) {
        spiDevice->close();
        delete spiDevice;
        spiDevice = nullptr;
    }
}

void Spi_Write(const uint8_t* data, uint16_t length) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    // A view of the caller's bytes: the transfer only reads them, so nothing is copied.
    spiDevice->write(QByteArray::fromRawData(reinterpret_cast<const char*>(data), length));
}

uint8_t Spi_ExchangeByte(uint8_t byte) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    const char sent = static_cast<char>(byte);
    const QByteArray received = spiDevice->exchange(QByteArray::fromRawData(&sent, 1));
    return received.isEmpty() ? 0 : static_cast<uint8_t>(received[0]);
}

void Spi_Read(uint8_t* destination, uint16_t length) {
    EVE_CHECK(spiDevice && "SPI transfer before Spi_Open");
    QByteArray received;
    received.reserve(length);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min<uint32_t>(length - done, SpiDevice::ReceiveCapacity);
        const QByteArray part = spiDevice->read(static_cast<int32_t>(piece));
        if (part.size() != static_cast<qsizetype>(piece))
            return;
        received.append(part);
        done += piece;
    }
    if (length != 0)
        std::memcpy(destination, received.constData(), length);
}
