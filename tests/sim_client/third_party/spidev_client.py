"""Debian's python3-spidev against the controller: python3 spidev_client.py ce0|GPIO"""

import sys

import spidev

import eve_bus

chip_select = eve_bus.parse_wiring(sys.argv)
bus = spidev.SpiDev()
bus.open(0, 0)
eve_bus.print_settings(bus.mode, bus.bits_per_word, bus.lsbfirst, bus.max_speed_hz)
bus.max_speed_hz = eve_bus.SPEED_HZ
print("speed %d" % bus.max_speed_hz, flush=True)

if chip_select is None:
    transfer = bus.xfer2
else:
    gpio = eve_bus.GpioBlock()
    gpio.output(chip_select)
    gpio.drive(chip_select, True)

    def transfer(data):
        gpio.drive(chip_select, False)
        try:
            return bus.xfer2(data)
        finally:
            gpio.drive(chip_select, True)

eve_bus.run_steps(transfer)
bus.close()
