#pragma once

#include <QString>

#include <cstdint>

// What the parent asks of one started child.
struct ChildOptions {
    enum class Kind { Program, Bare };
    Kind kind = Kind::Program;
    std::int64_t t0Ns = 0; // the parent's clock just before it started this process
    bool watchMap = false; // stamp the X map of the main window (xcb only)
    QString pageDir;       // where the bare child's two pages lie
};

// The first word of a child's command line.
constexpr const char* kChildSwitch = "--child";

// The child's one line on standard output: "BENCH-REPORT name=ms ..." with each milestone in
// milliseconds since t0, or "BENCH-FAILED reason". After a report the child runs on until a line
// (or the end) arrives on standard input, so the parent can read its memory, and then exits at once.
constexpr const char* kReportPrefix = "BENCH-REPORT ";
constexpr const char* kFailurePrefix = "BENCH-FAILED ";

// The file names of the bare child's pages, written by the parent.
constexpr const char* kBareUpperPage = "bare-upper.html";
constexpr const char* kBareLowerPage = "bare-lower.html";

// Reads "--child program|bare --t0 NS [--map] [--page-dir DIR]".
bool parseChildArguments(int argc, char** argv, ChildOptions& out, QString& error);

// enteredNs: the clock when main() was entered.
int runChild(int& argc, char** argv, const ChildOptions& options, std::int64_t enteredNs);
