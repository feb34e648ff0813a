#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

// One spidev character device: configuration by ioctl and single transfers. It knows nothing of
// the controller's framing; the controller's chip select is a GPIO pin driven by the layer above.
class SpiDevice {
  public:
    // Receiving transfers land in a buffer of this size first.
    static constexpr uint32_t ReceiveCapacity = 256;

    explicit SpiDevice(const QString& path);

    bool open();
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    void setMode(const uint32_t* mode);
    void setBitsPerWord(const uint32_t* bits);
    void setMaxSpeedHz(const uint32_t* speed);

    uint32_t mode() const { return m_mode; }
    uint32_t bitsPerWord() const { return m_bitsPerWord; }
    uint32_t maxSpeedHz() const { return m_maxSpeedHz; }
    bool csChange() const { return m_csChange; }
    void setCsChange(bool change) { m_csChange = change; }

    bool transfer(const uint8_t* tx, uint8_t* rx, uint32_t length);
    bool write(const QByteArray& data);
    // Empty on failure, and for a length outside 0 ... ReceiveCapacity.
    QByteArray read(int32_t length);
    QByteArray exchange(const QByteArray& data);

  private:
    uint32_t m_mode = 0;
    uint32_t m_bitsPerWord = 8;
    uint32_t m_maxSpeedHz = 20000000;
    QFile m_file;
    bool m_csChange = false;
    int m_fd = -1;
};

// The process-wide device on "/dev/spidev0.0" through which the hardware layer talks.
int Spi_Open();
void Spi_Close();
void Spi_Write(const uint8_t* data, uint16_t length);
uint8_t Spi_ExchangeByte(uint8_t byte);
// Split into transfers of at most SpiDevice::ReceiveCapacity; the destination is only written
// when every transfer succeeded.
void Spi_Read(uint8_t* destination, uint16_t length);
