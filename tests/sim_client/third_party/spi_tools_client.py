"""spi-tools' spi-config and spi-pipe against the controller, every message a process of its
own in the one evesim session: python3 spi_tools_client.py ce0|GPIO

With a GPIO chip select this script drives the line between the spi-pipe runs (the pins keep
their level from one program to the next, as on a board) and holds neither node while spi-pipe
runs."""

import re
import subprocess
import sys

import eve_bus

chip_select = eve_bus.parse_wiring(sys.argv)


def run(*argv, data=b""):
    done = subprocess.run(argv, input=data, capture_output=True)
    if done.returncode != 0:
        eve_bus.fail(argv[0], "status %d: %s" % (done.returncode, done.stderr.decode().strip()))
    return done.stdout


query = run("spi-config", "-d", eve_bus.DEVICE, "-q").decode()
fields = dict(re.findall(r"(\w+)=(\d+)", query))
eve_bus.print_settings(int(fields["mode"]), int(fields["bits"]), int(fields["lsb"]),
                       int(fields["speed"]))


def drive(high):
    gpio = eve_bus.GpioBlock()
    gpio.output(chip_select)
    gpio.drive(chip_select, high)
    gpio.close()


def transfer(data):
    if chip_select is not None:
        drive(False)
    received = run("spi-pipe", "-d", eve_bus.DEVICE, "-s", str(eve_bus.SPEED_HZ), "-b",
                   str(len(data)), "-n", "1", data=bytes(data))
    if chip_select is not None:
        drive(True)
    if len(received) != len(data):
        eve_bus.fail("spi-pipe", "%d bytes back for %d sent" % (len(received), len(data)))
    return received


if chip_select is not None:
    drive(True)
# A program of its own between two spi-pipe runs, as a shell script would pause: the board's
# time passes by its pause.
eve_bus.run_steps(transfer, pause=lambda seconds: run("sleep", str(seconds)))
