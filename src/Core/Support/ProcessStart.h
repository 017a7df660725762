#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include <unistd.h>

// When the kernel started this process, on the boot-time clock (CLOCK_BOOTTIME), from /proc/self/stat. Header
// only, so that the cold-launch floor program measures from the same point without linking the core.
namespace ProcessStart {

// Field 22 of a /proc/<pid>/stat line, the start time in clock ticks after boot. The command name (field 2) may
// hold blanks and parentheses, so the fields are counted from its last closing parenthesis.
inline std::optional<long long> startTicks(std::string_view stat)
{
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::size_t at = close + 1;
    // After the name come field 3 (state) … field 22; skip the 19 fields before the one wanted.
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        const std::size_t end = stat.find(' ', at);
        const std::string_view value = stat.substr(at, (end == std::string_view::npos ? stat.size() : end) - at);
        if (value.empty())
            return std::nullopt;
        if (field == 22) {
            long long ticks = 0;
            for (char c : value) {
                if (c < '0' || c > '9' || ticks > (1LL << 50))
                    return std::nullopt;
                ticks = ticks * 10 + (c - '0');
            }
            return ticks;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        at = end;
    }
    return std::nullopt;
}

// Seconds after boot at which this process started; none when /proc cannot tell. Ticks are 10 ms on Linux.
inline std::optional<double> uptimeSeconds()
{
    char buffer[1024];
    FILE* file = std::fopen("/proc/self/stat", "re");
    if (!file)
        return std::nullopt;
    const std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    const std::optional<long long> ticks = startTicks(std::string_view(buffer, length));
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0)
        return std::nullopt;
    return double(*ticks) / double(perSecond);
}

} // namespace ProcessStart
