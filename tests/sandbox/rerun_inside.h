// Tests whose code must meet a preloaded stand-in (the hardware's driver
// requests, a set clock) run twice: once in the test process, which builds
// the appliance, and once inside it, where the stand-in answers.
#pragma once

#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// Runs the current test again inside the appliance with env added (its
// "LD_PRELOAD" names the stand-ins, and one variable of the test's own tells
// the inner run apart), and expects the inner run to pass.
inline void rerunCurrentTestInside(Appliance &a, std::map<std::string, std::string> env, int timeoutSeconds)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    RunOptions options;
    options.env = std::move(env);
    // The sanitizer runtime wants to come first; the stand-ins have none.
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    options.timeoutSeconds = timeoutSeconds;
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const RunResult r = a.run({std::string(self, static_cast<size_t>(n)), filter}, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace sandbox
