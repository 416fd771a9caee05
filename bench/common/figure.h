#pragma once

#include <cstdio>
#include <string>

// One judged figure of a benchmark, printed as a line that bench/run-all gathers into its table:
// the figure, what it is held against (its floor, the bare program or nothing), its goal, the ratio
// (or "-"), and the verdict ("met", "not met", or "-" for a figure shown without a goal). The
// benchmark's own lines above it stay as they are, for a reader of one benchmark.
namespace BenchFigure {

inline std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

inline void report(const std::string& name, const std::string& value, const std::string& against,
                   const std::string& goal, const std::string& ratio, const char* verdict) {
    std::printf("@figure\t%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), against.c_str(),
                goal.c_str(), ratio.c_str(), verdict);
    std::fflush(stdout);
}

inline const char* verdict(bool met) {
    return met ? "met" : "not met";
}

} // namespace BenchFigure
