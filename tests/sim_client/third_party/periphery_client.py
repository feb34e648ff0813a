"""Debian's python3-periphery against the controller: python3 periphery_client.py ce0|GPIO
(the GPIO chip select through periphery's MMIO on /dev/gpiomem)"""

import sys

from periphery import MMIO, SPI

import eve_bus

chip_select = eve_bus.parse_wiring(sys.argv)
bus = SPI(eve_bus.DEVICE, 0, eve_bus.SPEED_HZ)
eve_bus.print_settings(bus.mode, bus.bits_per_word, bus.bit_order == "lsb", int(bus.max_speed))

if chip_select is None:
    transfer = bus.transfer
else:
    gpio = MMIO(0, 4096, "/dev/gpiomem")
    select = chip_select // 10 * 4
    shift = chip_select % 10 * 3
    gpio.write32(select, gpio.read32(select) & ~(7 << shift) | 1 << shift)
    gpio.write32(0x1C, 1 << chip_select)

    def transfer(data):
        gpio.write32(0x28, 1 << chip_select)
        try:
            return bus.transfer(data)
        finally:
            gpio.write32(0x1C, 1 << chip_select)

eve_bus.run_steps(transfer)
bus.close()
