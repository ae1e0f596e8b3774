// The main of every test program. Before any test runs, the process moves
// into a mount namespace of its own, so that the mounts of the appliance
// sandbox vanish with the process however it ends. When that is impossible
// (no root, no namespaces), the reason is printed here and every test that
// builds an Appliance fails with it; tests that need no sandbox still run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/sandbox/appliance.h"

int main(int argc, char **argv)
{
    std::string why = sandbox::isolateMounts();
    if (!why.empty()) {
        std::fprintf(stderr, "sandbox: no private mount namespace: %s\n", why.c_str());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
