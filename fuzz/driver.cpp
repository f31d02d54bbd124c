// The main of every fuzz target.
//
// Regression program (the default build): runs the entry point once over
// every file named on the command line, and over every file below each folder
// named there (sorted by path), so each saved input is a test. With
// DOVU_FUZZ_VERBOSE=1 in the environment it names each file before running it.
//
// AFL++ build (DOVU_FUZZ_AFL): a persistent loop over the test cases AFL++
// hands over in shared memory (or on standard input when run by hand).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz.hpp"

void dovu::fuzz::failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

#ifdef DOVU_FUZZ_AFL

// The AFL++ runtime (afl-compiler-rt.o): the fork server, the persistent loop
// and the shared-memory test case. The two marker texts tell afl-fuzz that
// this program runs persistently and starts its fork server itself.
extern "C" {
int __afl_sharedmem_fuzzing = 1;
extern unsigned int* __afl_fuzz_len;
extern unsigned char* __afl_fuzz_ptr;
int __afl_persistent_loop(unsigned int max_runs);
void __afl_manual_init(void);
}
__attribute__((used)) static volatile const char* const persistent_marker = "##SIG_AFL_PERSISTENT##";
__attribute__((used)) static volatile const char* const deferred_marker = "##SIG_AFL_DEFER_FORKSRV##";

int main(int argc, char** argv) {
    static std::vector<unsigned char> standard_input(1 << 20);
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    __afl_manual_init();
    while (__afl_persistent_loop(100000)) {
        if (__afl_fuzz_ptr != nullptr) {
            LLVMFuzzerTestOneInput(__afl_fuzz_ptr, *__afl_fuzz_len);
        } else {
            const ssize_t n = ::read(0, standard_input.data(), standard_input.size());
            LLVMFuzzerTestOneInput(standard_input.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }
    return 0;
}

#else

namespace {

namespace fs = std::filesystem;

bool run_file(const fs::path& path, bool verbose) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (verbose) std::fprintf(stderr, "%s\n", path.c_str());
    // A heap copy of exactly the input's size, so reads past its end are seen.
    auto* copy = new std::uint8_t[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    LLVMFuzzerTestOneInput(copy, bytes.size());
    delete[] copy;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* verbose_setting = std::getenv("DOVU_FUZZ_VERBOSE");
    const bool verbose = verbose_setting != nullptr && std::string(verbose_setting) == "1";
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path start(argv[i]);
        std::error_code ec;
        if (fs::is_directory(start, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::recursive_directory_iterator(start, ec)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                ok = run_file(f, verbose) && ok;
                ++count;
            }
        } else if (fs::exists(start, ec)) {
            ok = run_file(start, verbose) && ok;
            ++count;
        } else {
            std::fprintf(stderr, "no such input: %s\n", start.c_str());
            ok = false;
        }
    }
    std::printf("%zu inputs ran\n", count);
    return ok ? 0 : 1;
}

#endif
