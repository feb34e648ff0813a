#pragma once

// The spidev node the controller is wired to, by the rules of the Raspberry Pi's kernel (the
// spidev driver over the BCM2835 SPI master with GPIO chip selects): its settings, which belong
// to the device and not to one descriptor, and the checks the driver makes of every request
// before anything is clocked. The transfers themselves are the board's business.

#include <cstdint>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace evesim::shim {

// The program's memory as the kernel reaches it: false where copy_from_user/copy_to_user would
// fault, without the shim faulting itself (process_vm_readv/writev on the process itself, or a
// pipe where those are missing).
bool copyFromProgram(void* to, uint64_t from, size_t length);
bool copyToProgram(uint64_t to, const void* from, size_t length);

class SpidevNode {
  public:
    // The Pi's device tree gives spidev 125 MHz, half the core clock and so the master's most.
    static constexpr uint32_t maxSpeedHz = 125000000;
    // The BCM2835 master speaks 8-bit words only.
    static constexpr uint8_t wordBits = 8;

    // `align`: the kernel's allocation alignment each record's share of the bounce buffers is
    // rounded up to (ARCH_KMALLOC_MINALIGN: 128 on a 64-bit Pi kernel of the 6.1 series).
    SpidevNode(uint32_t bufsiz, uint32_t align);
    void configure(uint32_t bufsiz, uint32_t align);

    uint32_t bufsiz() const { return bufsiz_; }
    // The mode as the driver holds it (SPI_CS_HIGH included: a GPIO chip select's polarity is the
    // GPIO library's business).
    uint32_t mode() const { return mode_; }
    uint32_t speedHz() const { return speedHz_; }
    // The mode bits that decide what the wire carries.
    uint32_t wireMode() const { return mode_ & (SPI_MODE_X_MASK | SPI_3WIRE); }

    // The mode another program of the session left: the driver keeps it in the device, which
    // outlives every open.
    void restoreMode(uint32_t mode) { mode_ = mode; }

    void opened() { ++users_; }
    // The last close puts the speed back to the device tree's, as the driver does.
    void closed();

    // A request of another type than spidev's: ENOTTY before the driver looks at anything.
    static bool isSpidevRequest(unsigned long request) {
        return _IOC_TYPE(request) == SPI_IOC_MAGIC;
    }
    // A read-back or a setting: SPI_IOC_{RD,WR}_{MODE,MODE32,LSB_FIRST,BITS_PER_WORD,MAX_SPEED_HZ}.
    static bool isSetting(unsigned long request);

    struct Setting {
        const char* name = ""; // as the trace spells it ("MODE32", "LSB_FIRST", ...)
        bool write = false;
        uint32_t value = 0; // what was written, or what was read back
        int error = 0;
    };
    Setting setting(unsigned long request, void* arg);

    // One record of a message as the driver has it.
    struct Transfer {
        spi_ioc_transfer user{};
        size_t txOffset = 0; // where its bytes to send are in Message::tx (with tx_buf only)
        // Or the program's own bytes, where they are surely mapped: nothing writes to the
        // program's memory before the message is over, so they are what a copy would hold.
        const uint8_t* txDirect = nullptr;
        size_t rxOffset = 0;  // where its received bytes go in Message::rx (with rx_buf only)
        uint32_t speedHz = 0; // in effect for this record
    };
    // Kept from call to call, so that a message costs no allocation.
    struct Message {
        int error = 0;
        std::string why; // a note for the trace where the errno alone would not say it
        std::vector<Transfer> transfers;
        std::vector<uint8_t> tx; // every record's bytes to send, copied in
        std::vector<uint8_t> rx; // room for every record's received bytes
        std::vector<spi_ioc_transfer> records;

        const uint8_t* txOf(const Transfer& t) const {
            return t.txDirect ? t.txDirect : t.user.tx_buf ? tx.data() + t.txOffset : nullptr;
        }
        uint8_t* rxOf(Transfer& t) { return t.user.rx_buf ? rx.data() + t.rxOffset : nullptr; }
    };
    // SPI_IOC_MESSAGE(n): checked and copied in as the driver does, nothing clocked yet.
    void message(unsigned long request, const void* arg, Message& out) const;
    // read()/write(): one half-duplex record at the device's speed.
    void halfDuplex(uint64_t txBuf, uint64_t rxBuf, size_t count, Message& out) const;
    // The time the bus takes for one record at its speed, with its delay after.
    static uint64_t transferNs(const Transfer& transfer);

  private:
    void complete(Message& message) const;
    int validate(const Message& message) const;

    uint32_t bufsiz_;
    uint32_t align_;
    uint32_t mode_ = SPI_CS_HIGH;
    uint32_t speedHz_ = maxSpeedHz;
    unsigned users_ = 0;
};

} // namespace evesim::shim
