#pragma once

// What both demos do before their own screen: Qt's command line with the demo's own options,
// then the controller detected and the panel lit.

#include "display.h"
#include "displaysettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>

#include <cstdio>

// Processes the command line (help and version end the process there); false when the
// controller did not answer, said on standard error.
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
    QString failure;
    if (Display_BringUp(host, &failure))
        return true;
    std::fprintf(stderr, "%s: %s\n", name, qPrintable(failure));
    return false;
}
