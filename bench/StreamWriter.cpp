// A stand-in for the Claude Code tool in the latency benchmark: writes text deltas whose text is the wall-clock
// time in microseconds, taken just before each write, 5 ms apart, then a result.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

int main()
{
    using namespace std::chrono;
    for (int i = 0; i < 150; ++i) {
        const auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        const std::string line
            = R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")"
            + std::to_string(now) + "\"}}}\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0)
            return 1;
        std::this_thread::sleep_for(milliseconds(5));
    }
    const std::string result = "{\"type\":\"result\",\"is_error\":false,\"result\":\"\"}\n";
    return write(STDOUT_FILENO, result.data(), result.size()) < 0 ? 1 : 0;
}
