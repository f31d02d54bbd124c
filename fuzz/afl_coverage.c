/* Edge coverage for AFL++ from GCC's own instrumentation.
 *
 * Debian's afl-g++-fast plugin is refused by this machine's g++ 12 (the
 * plug-in was built against another package revision of the compiler), so
 * the AFL++ build compiles everything with -fsanitize-coverage=trace-pc and
 * this hook turns each call into an AFL-style edge hit in the runtime's map. */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

static __thread uintptr_t previous_location;

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc(void) {
    uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    uintptr_t location = ((pc ^ (pc >> 15)) * 0x9E3779B1u >> 12) & 0xFFFF;
    __afl_area_ptr[location ^ previous_location]++;
    previous_location = location >> 1;
}
