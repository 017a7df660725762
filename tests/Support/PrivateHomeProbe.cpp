#include "Support/PrivateHome.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

// Prints its private home and its temporary folder, then ends the way its argument names: "exit", "throw"
// (an uncaught exception), "kill" (SIGKILL) or "wait" (until a signal ends it).
int main(int argc, char** argv)
{
    std::printf("%s\n%s\n", PrivateHome::root().c_str(), std::getenv("TMPDIR"));
    std::fflush(stdout);
    const char* how = argc > 1 ? argv[1] : "exit";
    if (std::strcmp(how, "throw") == 0)
        throw std::runtime_error("thrown on purpose");
    if (std::strcmp(how, "kill") == 0)
        raise(SIGKILL);
    if (std::strcmp(how, "wait") == 0)
        pause();
    return 0;
}
