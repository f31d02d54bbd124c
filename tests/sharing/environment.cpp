// The test program's own process-wide settings, as a program's main makes them.
#include <gtest/gtest.h>

#include <csignal>

namespace {
class IgnoreSigpipe : public ::testing::Environment {
public:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);
}  // namespace
