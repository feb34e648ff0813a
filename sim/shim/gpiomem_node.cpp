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

GpiomemNode::MapResult GpiomemNode::map(void* address, size_t length, int prot, int flags,
                                        off_t offset, int access) {
    const int mapType = flags & MAP_TYPE;
    if (length == 0 || length > GpioPage::size || offset % GpioPage::size)
        return {MAP_FAILED, EINVAL, {}};
    if (mapType != MAP_SHARED && mapType != MAP_SHARED_VALIDATE)
        return {MAP_FAILED, EINVAL,
                "a private mapping of /dev/gpiomem would not reach the GPIO block"};
    if (access == O_WRONLY || ((prot & PROT_WRITE) && access != O_RDWR))
        return {MAP_FAILED, EACCES, {}};
    if (!page_)
        return {MAP_FAILED, ENOMEM, {}};
    void* result =
        REAL(mmap)(address, GpioPage::size, prot, MAP_SHARED | (flags & MAP_FIXED), pageFd_, 0);
    if (result == MAP_FAILED)
        return {MAP_FAILED, errno, {}};
    mappings_.push_back(Mapping{uintptr_t(result), GpioPage::size});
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
