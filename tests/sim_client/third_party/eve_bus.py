"""What the third-party clients share: the controller's SPI framing and addresses, and the
BCM283x GPIO block through /dev/gpiomem for a chip select on a GPIO line.

Each client calls run_steps() with its own way of clocking one message; the steps print what
they saw, one line each, and the first that goes wrong ends the client with status 2."""

import mmap
import os
import struct
import sys
import time

DEVICE = "/dev/spidev0.0"
SPEED_HZ = 3000000
REG_ID = 0x302000  # FT81x and BT81x (evesim's default generation is EVE_3)
CHIP_ID = 0x0C0000
RAM_G_ADDRESS = 0x1000
PATTERN = bytes((i * 7 + 13) & 0xFF for i in range(256))


def read_frame(address, count):
    """Header, dummy byte, then `count` zeros clocked out while the data comes back."""
    return [address >> 16 & 0x3F, address >> 8 & 0xFF, address & 0xFF, 0] + [0] * count


def write_frame(address, data):
    return [0x80 | address >> 16 & 0x3F, address >> 8 & 0xFF, address & 0xFF] + list(data)


ACTIVE = [0x00, 0x00, 0x00]  # host command: wake from standby


def fail(step, why):
    print("FAILED %s: %s" % (step, why), flush=True)
    sys.exit(2)


class GpioBlock:
    """Function select words from 0x00, output set at 0x1C, output clear at 0x28."""

    def __init__(self):
        fd = os.open("/dev/gpiomem", os.O_RDWR | os.O_SYNC)
        try:
            self.page = mmap.mmap(fd, 4096, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
        finally:
            os.close(fd)

    def output(self, pin):
        word, shift = pin // 10 * 4, pin % 10 * 3
        value = struct.unpack_from("<I", self.page, word)[0]
        struct.pack_into("<I", self.page, word, value & ~(7 << shift) | 1 << shift)

    def drive(self, pin, high):
        struct.pack_into("<I", self.page, 0x1C if high else 0x28, 1 << pin)

    def close(self):
        self.page.close()


def parse_wiring(argv):
    """ce0 (the driver's chip select) or a GPIO line number."""
    if len(argv) != 2 or not (argv[1] == "ce0" or argv[1].isdigit()):
        print("usage: %s ce0|GPIO" % argv[0], file=sys.stderr)
        sys.exit(1)
    return None if argv[1] == "ce0" else int(argv[1])


def print_settings(mode, bits, lsb_first, speed):
    print("settings mode=%d bits=%d lsb=%d speed=%d" % (mode, bits, int(lsb_first), speed),
          flush=True)


def run_steps(transfer, pause=time.sleep):
    """transfer(list of bytes) -> bytes received: one message, one chip-select window;
    pause(seconds) between the polls of REG_ID while the controller boots."""
    transfer(ACTIVE)
    deadline = time.monotonic() + 3
    while (reg_id := transfer(read_frame(REG_ID, 4))[4]) != 0x7C:
        if time.monotonic() > deadline:
            fail("wake", "REG_ID reads 0x%02X 3 s after ACTIVE" % reg_id)
        pause(0.01)
    print("reg-id 0x%02X" % reg_id, flush=True)
    word = transfer(read_frame(CHIP_ID, 4))[4:8]
    print("chip-id 0x%08X" % int.from_bytes(bytes(word), "little"), flush=True)
    transfer(write_frame(RAM_G_ADDRESS, PATTERN))
    back = bytes(transfer(read_frame(RAM_G_ADDRESS, len(PATTERN)))[4:])
    if back != PATTERN:
        first = next(i for i in range(len(PATTERN)) if back[i] != PATTERN[i])
        fail("ram-g", "byte %d reads 0x%02X, wrote 0x%02X" % (first, back[first], PATTERN[first]))
    print("ram-g %d bytes ok" % len(PATTERN), flush=True)
