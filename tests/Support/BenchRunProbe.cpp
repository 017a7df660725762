#include "BenchMain.h"

#include <QDir>
#include <QString>

#include <cstdlib>

// Leaves the folder it is given to the benches' exit handler, then ends through exit() with the code it is
// given, as a bench does that stops on an error or leaves its folders to the end of the process.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 64;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder + QStringLiteral("/library"));
    BenchRun::removeAtEnd(folder);
    std::exit(std::atoi(argv[2]));
}
