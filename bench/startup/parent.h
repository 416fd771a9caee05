#pragma once

// Starts the program and the bare program as children of this executable, several times each,
// and prints the medians of their start-up time and process-tree memory against the goals.
int runParent(int argc, char** argv);
