#pragma once

// What both demos do before their own screen: Qt's command line with the demo's own options,
// then the controller detected and the panel lit.

#include "display.h"
#include "displaysettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>

// Processes the command line (help and version end the process there); false when the
// controller did not answer, which the bring-up has already said.
inline bool Demo_Start(QCoreApplication& app, QCommandLineParser& parser, const char* name,
                       const char* description, const QList<QCommandLineOption>& options,
                       Gpu_Hal_Context_t* host) {
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(options);
    parser.process(app);

    // Loads the constants of the controller generation that answers, and wakes it for the
    // bring-up.
    DisplaySettings::instance().detectChipGeneration(host);
    return Display_BringUp(host);
}
