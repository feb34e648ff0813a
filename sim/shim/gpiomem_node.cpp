#include "gpiomem_node.h"

#include "own_descriptor.h"
#include "real.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace evesim::shim {

GpiomemNode::GpiomemNode(uint64_t pulledUp) {
    // A file of its own, so that every mapping the program makes is one more mapping of it
    // (remapping an anonymous page with old size 0 is Linux-only; qemu-user refuses it).
    pageFd_ = ownDescriptor(memfd_create("evesim-gpio", MFD_CLOEXEC));
    void* page = MAP_FAILED;
    if (pageFd_ >= 0 && ftruncate(pageFd_, GpioPage::size) == 0)
        page = REAL(mmap)(nullptr, GpioPage::size, PROT_READ | PROT_WRITE, MAP_SHARED, pageFd_, 0);
    if (page != MAP_FAILED) {
        page_ = static_cast<volatile uint32_t*>(page);
        gpio_ = std::make_unique<GpioPage>(page_, pulledUp);
    }
}

// The driver hands out the GPIO block's page whatever offset and length were asked for; past
// the page nothing is mapped, and touching it is SIGBUS, as past the end of the shim's page.
GpiomemNode::MapResult GpiomemNode::map(void* address, size_t length, int prot, int flags,
                                        off_t offset, int access) {
    const bool shared = (flags & MAP_TYPE) != MAP_PRIVATE;
    if (length == 0 || offset % GpioPage::size)
        return {MAP_FAILED, EINVAL, {}};
    if (access == O_WRONLY || (shared && (prot & PROT_WRITE) && access != O_RDWR))
        return {MAP_FAILED, EACCES, {}};
    // A private mapping of device memory must be exactly what the driver maps.
    if (!shared && length > GpioPage::size)
        return {MAP_FAILED, EAGAIN,
                "a private mapping of /dev/gpiomem longer than its page cannot be made"};
    if (!page_)
        return {MAP_FAILED, ENOMEM, {}};
    // A private one reads the block until the program first writes to it; its writes stay
    // in its own copy and never reach the pins.
    void* result = REAL(mmap)(address, length, prot, flags & ~MAP_ANONYMOUS, pageFd_, 0);
    if (result == MAP_FAILED)
        return {MAP_FAILED, errno, {}};
    mappings_.push_back(Mapping{uintptr_t(result), length});
    mapped_.store(true);
    return {result, 0, {}};
}

bool GpiomemNode::ownsAddress(void* address) const {
    for (const Mapping& m : mappings_)
        if (m.address == uintptr_t(address))
            return true;
    return false;
}

int GpiomemNode::unmap(void* address, size_t length) {
    int result = REAL(munmap)(address, length);
    if (result == 0)
        std::erase_if(mappings_, [&](const Mapping& m) { return m.address == uintptr_t(address); });
    return result;
}

} // namespace evesim::shim
