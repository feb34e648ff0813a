#include "spidev_node.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace evesim::shim {
namespace {

constexpr uint32_t busWordBits = 8; // the only word size the BCM283x SPI master offers

} // namespace

bool SpidevNode::isSetting(unsigned long request) {
    return request == SPI_IOC_WR_MODE32 || request == SPI_IOC_WR_BITS_PER_WORD ||
           request == SPI_IOC_WR_MAX_SPEED_HZ;
}

int SpidevNode::configure(unsigned long request, const void* arg, Setting& setting) {
    if (!arg)
        return EFAULT;
    switch (request) {
    case SPI_IOC_WR_MODE32:
        setting = {"MODE32", *static_cast<const uint32_t*>(arg)};
        if (setting.value & ~uint32_t(SPI_MODE_USER_MASK))
            return EINVAL;
        mode_ = setting.value;
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD:
        setting = {"BITS_PER_WORD", *static_cast<const uint8_t*>(arg)};
        return setting.value != 0 && setting.value != busWordBits ? EINVAL : 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        setting = {"MAX_SPEED_HZ", *static_cast<const uint32_t*>(arg)};
        if (setting.value == 0)
            return EINVAL;
        speedHz_ = setting.value;
        return 0;
    default:
        return ENOTTY;
    }
}

int SpidevNode::checkMessage(unsigned long request, const void* arg,
                             std::span<const spi_ioc_transfer>& records, std::string& why) const {
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 ||
        _IOC_DIR(request) != _IOC_WRITE)
        return ENOTTY;
    size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer))
        return EINVAL;
    size_t count = size / sizeof(spi_ioc_transfer);
    records = {static_cast<const spi_ioc_transfer*>(arg), count};
    // The driver copies the whole message through its buffer before anything is clocked.
    uint64_t length = 0;
    for (const spi_ioc_transfer& r : records)
        length += r.len;
    if (length > bufsiz_) {
        why = "SPI message of " + std::to_string(length) + " bytes exceeds spidev's buffer of " +
              std::to_string(bufsiz_) + " bytes: EMSGSIZE";
        return EMSGSIZE;
    }
    for (const spi_ioc_transfer& r : records)
        if (r.bits_per_word != 0 && r.bits_per_word != busWordBits)
            return EINVAL;
    return 0;
}

uint64_t SpidevNode::transferNs(const spi_ioc_transfer& r) const {
    uint64_t hz = r.speed_hz ? r.speed_hz : speedHz_;
    return uint64_t(r.len) * 8 * 1000000000u / hz + uint64_t(r.delay_usecs) * 1000;
}

} // namespace evesim::shim
