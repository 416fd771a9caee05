#pragma once

#include <cstdint>
#include <ctime>

// The parent and its children read the same clock, so a child can stamp its milestones against the
// instant the parent was about to start it.
inline std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
