#include "child.h"
#include "clock.h"
#include "parent.h"

#include <cstdio>
#include <cstring>

// One executable, two roles: without arguments it is the benchmark (the parent); started by the
// parent with "--child program|bare ..." it is one measured start-up.
int main(int argc, char* argv[]) {
    const std::int64_t entered = monotonicNs();
    if (argc > 1 && std::strcmp(argv[1], kChildSwitch) == 0) {
        ChildOptions options;
        QString error;
        if (!parseChildArguments(argc, argv, options, error)) {
            std::printf("%s%s\n", kFailurePrefix, qPrintable(error));
            return 2;
        }
        return runChild(argc, argv, options, entered);
    }
    return runParent(argc, argv);
}
