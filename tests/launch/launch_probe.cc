// Test helper: claims the single instance of a data folder and says how it
// went on standard output ("instance", "handed-over" or "error: ..."). As the
// instance it holds the lock until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "launch/launch.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: launch_probe <data folder> [path]\n");
        return 2;
    }
    std::optional<std::string> path;
    if (argc == 3) path = argv[2];
    auto claimed = dovu::launch::claim_instance(argv[1], path);
    if (!claimed) {
        std::printf("error: %s\n", claimed.error().one_line().c_str());
        std::fflush(stdout);
        return 1;
    }
    if (!*claimed) {
        std::printf("handed-over\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("instance\n");
    std::fflush(stdout);
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
