// A scratch folder lives as long as its last holder and goes with
// everything in it: files, folders inside and files in those.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/scratch_folder.hpp"

namespace fs = std::filesystem;

namespace dovu::platform {
namespace {

TEST(ScratchFolder, IsPrivateAndGoesWithItsContentOnceTheLastHolderLetsGo) {
    auto made = make_scratch_folder("dovu-scratch-test-");
    ASSERT_TRUE(made) << made.error().one_line();
    std::shared_ptr<ScratchFolder> first = std::move(*made);
    const fs::path path = first->path();
    EXPECT_TRUE(path.filename().string().starts_with("dovu-scratch-test-")) << path;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // What a share keeps there: images, and folders of them.
    std::ofstream(path / "image.png") << "not empty";
    fs::create_directories(path / "nested" / "deeper");
    std::ofstream(path / "nested" / "deeper" / "other.png") << "bytes";

    std::shared_ptr<ScratchFolder> second = first;
    first.reset();
    EXPECT_TRUE(fs::exists(path / "nested" / "deeper" / "other.png")) << "removed while still held";
    second.reset();
    EXPECT_FALSE(fs::exists(path)) << "the folder stayed behind with what it held";
}

}  // namespace
}  // namespace dovu::platform
