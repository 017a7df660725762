// Prints UpdateInstaller::location of <folder> <data root> <bundle id>, so a test can ask it as another user.
#include "Core/Update/UpdateLocation.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const auto location = UpdateInstaller::location(
        QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::puts(UpdateInstaller::name(location).toUtf8().constData());
    return 0;
}
