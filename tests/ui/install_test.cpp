// `cmake --install` lays the program out as a Linux desktop expects: the
// program with its plug-in host beside it, a desktop entry and the icon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "launch/child_process.hpp"
#include "platform/temp_folder.hpp"

namespace fs = std::filesystem;

TEST(Install, ProgramHostDesktopEntryAndIcon) {
    dovu::testing::TempFolder prefix;
    dovu::testing::ChildProcess install(
        {DOVU_CMAKE_COMMAND, "--install", DOVU_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(install.wait(), 0) << install.read_stderr();

    const fs::path bin = prefix / "bin";
    for (const char* program : {"dovu", "dovu-plugin-host"}) {
        struct stat st {};
        ASSERT_EQ(::stat((bin / program).c_str(), &st), 0) << program;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
    }
    const std::string entry = dovu::testing::slurp(prefix / "share/applications/dovu.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    for (const char* line : {"\nType=Application\n", "\nName=dovu\n", "\nExec=dovu %f\n", "\nIcon=dovu\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    const std::string icon = dovu::testing::slurp(prefix / "share/icons/hicolor/scalable/apps/dovu.svg");
    EXPECT_TRUE(icon.starts_with("<svg ")) << icon.substr(0, 40);
}
