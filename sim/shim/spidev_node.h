#pragma once

// The spidev node the controller is wired to: its settings and the checks the driver makes of
// every request before anything is clocked. The transfers themselves are the board's business.

#include <cstdint>
#include <linux/spi/spidev.h>
#include <span>
#include <string>

namespace evesim::shim {

class SpidevNode {
  public:
    explicit SpidevNode(uint32_t bufsiz) : bufsiz_(bufsiz) {}

    void setBufsiz(uint32_t bufsiz) { bufsiz_ = bufsiz; }
    uint32_t mode() const { return mode_; }
    uint32_t speedHz() const { return speedHz_; }

    // A request that sets something: the name the trace gives it and the value asked for.
    struct Setting {
        const char* name = "";
        uint32_t value = 0;
    };
    static bool isSetting(unsigned long request);
    // errno, or 0 and the setting applied.
    int configure(unsigned long request, const void* arg, Setting& setting);

    // SPI_IOC_MESSAGE(n): errno, or 0 and the records to clock. `why` gets a note for the trace
    // when the driver would say more than the errno.
    int checkMessage(unsigned long request, const void* arg,
                     std::span<const spi_ioc_transfer>& records, std::string& why) const;
    // The time the bus takes for one record at its speed.
    uint64_t transferNs(const spi_ioc_transfer& record) const;

  private:
    uint32_t bufsiz_;
    uint32_t mode_ = 0;
    uint32_t speedHz_ = 500000; // spidev's speed until the program sets one
};

} // namespace evesim::shim
