#include "App/Main.h"

int main(int argc, char** argv)
{
    // The headless modes end the process themselves; the GUI's loop returns its status here.
    return Main::main(argc, argv);
}
