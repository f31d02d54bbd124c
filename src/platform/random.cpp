/*
 * Fills buffers with random bytes from getrandom, with /dev/urandom as the fallback, and builds
 * UUIDs and alphanumeric strings from them. All of it goes through fill_random, which returns once
 * the whole buffer is filled and otherwise ends the process, so callers have no error to check.
 */
#include "platform/random.hpp"

#include <sys/random.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dovu::platform {

namespace {

bool fill_from_urandom(std::span<std::uint8_t> out) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file counts as a failure too; carrying on after a read of 0 bytes would loop
        // forever.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // getrandom may have filled a first part already, so the fallback gets just the rest.
            if (fill_from_urandom(out.subspan(done))) return;
            std::fputs("dovu: no source of secure random bytes\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    fill_random(out);
    return out;
}

std::array<std::uint8_t, 16> random_uuid_v4_bytes() {
    std::array<std::uint8_t, 16> b;
    fill_random(b);
    // Keeps the low four bits and sets the high ones to 0100: 0xAB becomes 0x4B. Byte 8 keeps six
    // bits below 10, so 0xFF becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return b;
}

Uuid new_uuid_v4() { return Uuid(random_uuid_v4_bytes()); }

std::string random_alphanumeric(std::size_t n) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned size = sizeof(alphabet) - 1;  // 62
    std::string out;
    out.reserve(n);
    std::uint8_t buf[64];
    while (out.size() < n) {
        fill_random(buf);
        for (std::uint8_t b : buf) {
            // Reject the top values so every character is equally likely.
            if (b >= 248) continue;
            // 248 is 4 * 62, so the accepted bytes 0 to 247 reach each index exactly four times;
            // 247 gives index 61, the '9'.
            out.push_back(alphabet[b % size]);
            if (out.size() == n) break;
        }
    }
    return out;
}

}  // namespace dovu::platform
