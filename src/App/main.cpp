#include "App/Main.h"

int main(int argc, char** argv)
{
    Main::main(argc, argv);
    return 0;
}
