#include "FuzzEntries.h"

#include <cstdio>
#include <cstdlib>

// The libFuzzer executable of one target, named at compile time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzTarget* target = [] {
        const FuzzTarget* found = findFuzzTarget(VERDANTH_FUZZ_TARGET);
        if (!found) {
            std::fprintf(stderr, "No fuzz target named %s\n", VERDANTH_FUZZ_TARGET);
            std::abort();
        }
        return found;
    }();
    target->run(data, size);
    return 0;
}
