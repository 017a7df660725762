#pragma once

#include <QStringList>

// What this run of the program is, read from the command line.
struct LaunchOptions
{
    enum class Mode { HeadlessSelfTest, HeadlessImport, TestHost, Gui };

    Mode mode = Mode::Gui;
    QStringList files; // for HeadlessImport
    bool reimport = false; // "--reimport" anywhere
    bool selfTestSwitch = false; // "--self-test" anywhere (turns automatic update checks off)

    // arguments: the whole list, the program path first.
    static LaunchOptions parse(const QStringList& arguments, bool unitTestHost);
};
