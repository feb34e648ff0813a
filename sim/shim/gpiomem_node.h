#pragma once

// /dev/gpiomem: the node whose mappings are the GPIO block. Every mapping the program makes is
// one more mapping of the shim's one page, so the program's stores land where the shim looks.

#include "gpio_page.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace evesim::shim {

inline constexpr const char* gpiomemPath = "/dev/gpiomem";

class GpiomemNode {
  public:
    // `pulledUp`: the lines something outside the board pulls high while nothing drives them.
    explicit GpiomemNode(uint64_t pulledUp);

    // Null when the page could not be made (every mapping then fails with ENOMEM).
    GpioPage* page() { return gpio_.get(); }
    // Set once the program has mapped the page: from then on it is looked at at every call.
    bool mapped() const { return mapped_.load(std::memory_order_relaxed); }
    // A mapping of the page is still there.
    bool inUse() const { return !mappings_.empty(); }

    struct MapResult {
        void* address;   // MAP_FAILED when error is set
        int error;       // errno
        std::string why; // a note for the trace when the driver's rules refused the mapping
    };
    // `access`: the O_ACCMODE of the descriptor mapped.
    MapResult map(void* address, size_t length, int prot, int flags, off_t offset, int access);
    bool ownsAddress(void* address) const;
    // 0 or -1 with errno, as munmap.
    int unmap(void* address, size_t length);

  private:
    struct Mapping {
        uintptr_t address = 0;
        size_t length = 0;
    };

    int pageFd_ = -1;
    volatile uint32_t* page_ = nullptr;
    std::unique_ptr<GpioPage> gpio_;
    std::atomic<bool> mapped_{false};
    std::vector<Mapping> mappings_;
};

} // namespace evesim::shim
