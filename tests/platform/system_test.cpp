#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/known_folders.hpp"
#include "platform/open_with_system.hpp"
#include "platform/random.hpp"
#include "platform/temp_folder.hpp"
#include "support/wait_until.hpp"

namespace fs = std::filesystem;
using namespace dovu::platform;
using dovu::testing::TempFolder;

TEST(FileLock, ExclusiveBetweenOpenFilesAndReleasedOnClose) {
    TempFolder dir;
    std::ofstream(dir / "dovu.lock") << "keep";
    auto first = FileLock::open(dir / "dovu.lock");
    auto second = FileLock::open(dir / "dovu.lock");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(*first->try_lock_exclusive());
    EXPECT_TRUE(*first->try_lock_exclusive());  // held already
    EXPECT_FALSE(*second->try_lock_exclusive());
    first->close();
    EXPECT_TRUE(*second->try_lock_exclusive());
    // Opening never truncates.
    std::ifstream in(dir / "dovu.lock");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST(FileLock, MovedLockStaysHeld) {
    TempFolder dir;
    auto first = FileLock::open(dir / "l");
    ASSERT_TRUE(first && *first->try_lock_exclusive());
    FileLock moved = std::move(*first);
    EXPECT_TRUE(moved.is_locked());
    auto other = FileLock::open(dir / "l");
    EXPECT_FALSE(*other->try_lock_exclusive());
    moved = FileLock();
    EXPECT_TRUE(*other->try_lock_exclusive());
}

// A program started while the lock is held must not keep it alive: the lock
// file is never inherited.
TEST(FileLock, ChildProcessesDoNotInheritTheLock) {
    TempFolder dir;
    auto first = FileLock::open(dir / "l");
    ASSERT_TRUE(first && *first->try_lock_exclusive());
    pid_t child = 0;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "5";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
    first->close();
    auto second = FileLock::open(dir / "l");
    auto taken = second->try_lock_exclusive();
    ::kill(child, SIGKILL);
    int status;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
}

TEST(FileLock, OpenFailsInAMissingFolder) { EXPECT_FALSE(FileLock::open("/nonexistent-dovu/dovu.lock")); }

TEST(KnownFolders, XdgLookupTable) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<std::string> local;
        std::optional<std::string> roaming;
    };
    const Case cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}}, "/d", "/c"},
        // Empty or relative XDG values are ignored.
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "rel"}}, "/home/u/.local/share",
         "/home/u/.config"},
        {{{"XDG_DATA_HOME", "/d"}}, "/d", std::nullopt},
        {{{"HOME", "relative"}}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        auto local = local_data_folder(env);
        auto roaming = roaming_data_folder(env);
        EXPECT_EQ(local ? std::optional<std::string>(local->string()) : std::nullopt, c.local);
        EXPECT_EQ(roaming ? std::optional<std::string>(roaming->string()) : std::nullopt, c.roaming);
    }
}

TEST(Random, UuidBitsAndAlphabet) {
    std::set<std::array<std::uint8_t, 16>> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = random_uuid_v4_bytes();
        EXPECT_EQ(u[6] >> 4, 4);
        EXPECT_EQ(u[8] & 0xC0, 0x80);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
    std::string s = random_alphanumeric(5000);
    ASSERT_EQ(s.size(), 5000u);
    std::set<char> chars(s.begin(), s.end());
    for (char c : chars) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_GT(chars.size(), 55u);  // the whole alphabet shows up
    EXPECT_EQ(random_bytes(33).size(), 33u);
}

// A stand-in xdg-open on PATH records the one argument it was given.
TEST(OpenWithSystem, PassesOneAbsoluteArgumentWithoutAShell) {
    TempFolder dir;
    const fs::path record = dir / "argv";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << "'\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", dir.path().c_str(), 1);
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    auto status = open_with_system("-x; touch pwned $(id)");
    fs::current_path(cwd);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(status) << status.error().one_line();
    std::ifstream in(record);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, (dir / "-x; touch pwned $(id)").string());
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(OpenWithSystem, ReportsAFailingHandler) {
    TempFolder dir;
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nexit 4\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", dir.path().c_str(), 1);
    auto status = open_with_system(dir.path());
    ::setenv("PATH", (dir / "nothing-here").c_str(), 1);
    auto missing = open_with_system(dir.path());
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find("exit status 4"), std::string::npos);
    EXPECT_FALSE(missing);
}

// Starting the viewer returns while the viewer still runs: a stand-in that
// stays open keeps nobody waiting, and it got its one argument.
TEST(OpenWithSystem, StartingDoesNotWaitForTheViewer) {
    TempFolder dir;
    const fs::path record = dir / "argv";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$#\" \"$1\" > '" << record.string() << ".part'\nmv '"
               << record.string() << ".part' '" << record.string() << "'\nexec sleep 600\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
    auto status = start_with_system(dir / "picture.png");
    ::setenv("PATH", (dir / "nothing-here").c_str(), 1);
    auto missing = start_with_system(dir / "picture.png");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(status) << status.error().one_line();
    EXPECT_TRUE(dovu::testing::wait_until("the handler to write its record", [&] { return fs::exists(record); }));
    std::ifstream in(record);
    std::string pid, count, arg;
    std::getline(in, pid);
    std::getline(in, count);
    std::getline(in, arg);
    ASSERT_FALSE(pid.empty());
    // The call has returned and the viewer is still there.
    EXPECT_EQ(::kill(std::stoi(pid), 0), 0);
    ::kill(std::stoi(pid), SIGTERM);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, (dir / "picture.png").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("Could not start xdg-open"), std::string::npos);
}
