"""Wakes the display module with python3-spidev and prints what it identifies as.
  python3 spidev_example.py        the module on the driver's chip select (CE0)
  python3 spidev_example.py GPIO   the module's chip select on that GPIO line (/dev/gpiomem)"""
import mmap, os, struct, sys, time
import spidev

spi = spidev.SpiDev()
spi.open(0, 0)  # /dev/spidev0.0
spi.max_speed_hz = 3000000
transfer = spi.xfer2  # one message: the driver frames it with CE0
if len(sys.argv) > 1:
    cs = int(sys.argv[1])
    fd = os.open("/dev/gpiomem", os.O_RDWR | os.O_SYNC)
    gpio = mmap.mmap(fd, 4096)  # BCM283x: function select at 0x00, set 0x1C, clear 0x28
    struct.pack_into("<I", gpio, 0x1C, 1 << cs)
    word = struct.unpack_from("<I", gpio, cs // 10 * 4)[0] & ~(7 << cs % 10 * 3)
    struct.pack_into("<I", gpio, cs // 10 * 4, word | 1 << cs % 10 * 3)

    def transfer(data):
        struct.pack_into("<I", gpio, 0x28, 1 << cs)
        try:
            return spi.xfer2(data)
        finally:
            struct.pack_into("<I", gpio, 0x1C, 1 << cs)

def read32(address):  # header, dummy byte, value
    return int.from_bytes(bytes(transfer([address >> 16, address >> 8 & 255, address & 255,
                                          0, 0, 0, 0, 0])[4:]), "little")

transfer([0, 0, 0])  # ACTIVE
for polls in range(301):
    if read32(0x302000) & 0xFF == 0x7C:  # REG_ID
        break
    time.sleep(0.01)
else:
    sys.exit("the controller does not answer")
print("REG_ID 0x7C, identification 0x%08X" % read32(0xC0000))
