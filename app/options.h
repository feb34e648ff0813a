#pragma once

// The program's command line: one table of options (app/options.cpp) from which Qt's parser is
// built and by which each value is read into RunOptions.

#include "GpioBlock.h"
#include "SpiDevice.h"
#include "displaysettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

class QCoreApplication;

// What the command line asks for. The defaults are a plain calibration, as without options.
struct RunOptions {
    // What the run does; at most one of check, show, restore, detect and ifNeeded.
    bool verify = false;  // check the new calibration on targets before storing it
    bool check = false;   // check the stored calibration, store nothing
    bool show = false;    // print the stored calibration, touch no device
    bool restore = false; // exchange the stored and the previous calibration, touch no device
    bool detect = false;  // identify the controller and stop
    // Calibrate only when no usable calibration made for this run's panel, orientation and
    // controller is stored.
    bool ifNeeded = false;

    int points = 0; // 5 or 9: the program's own targets; 0: the controller's three-dot routine
    double maxErrorPx = 0; // 0: the default for the panel (Verification_DefaultMaxErrorPx)
    int attempts = 3;      // calibrations in all when verification fails

    QByteArray settingsFile; // empty: the user's own settings; the file name's bytes as given
    bool json = false;       // one JSON object on standard output at the end

    // What the panel is and how it is mounted; absent when the command line names none.
    std::optional<PanelSize> panel;
    std::optional<uint32_t> rotate; // 0 ... 7; absent: the panel table's rotation
    uint32_t timeoutS = 300;        // the user's time for the taps; 0: no bound

    // How the module is wired to the board.
    QString spiDevice = QString::fromLatin1(SPI_DEFAULT_DEVICE);
    uint32_t spiHz = SPI_DEFAULT_SPEED_HZ;
    int csGpio = GPIO_DEFAULT_CHIP_SELECT_PIN;
    int pdGpio = GPIO_DEFAULT_POWER_DOWN_PIN;

    PanelSize panelSize() const { return panel.value_or(Size_43); }
};

// Parses the application's arguments. Help, version and unknown options end the process as Qt's
// parser does; a value the table does not accept, modes that clash and an option without effect
// in the mode asked for are printed with what was expected and the function returns false (the
// caller exits with status 1 before touching any device). Words that are no options are named
// in a warning each and otherwise ignored. rawArguments are the arguments as the process got
// them (argv), from which a file name is taken byte for byte.
bool Options_Parse(const QCoreApplication& app, RunOptions& options,
                   const QList<QByteArray>& rawArguments = {});
