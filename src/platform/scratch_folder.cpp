/*
 * Creates a uniquely named folder and hands it out under shared ownership; the destructor deletes
 * the whole tree.
 */
#include "platform/scratch_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace dovu::platform {

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The overload taking an error_code keeps a failed removal from throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

Result<std::shared_ptr<ScratchFolder>> make_scratch_folder(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return fail(Error("could not find the temporary folder", {error.message()}));
    // mkdtemp overwrites the six X in place, so `name` then holds the real path.
    std::string name = (base / std::string(prefix)).string() + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        return fail(Error("could not create a temporary folder", {system_error_text(errno)}));
    }
    return std::shared_ptr<ScratchFolder>(new ScratchFolder(std::filesystem::path(name)));
}

}  // namespace dovu::platform
