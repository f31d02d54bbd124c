#pragma once
// Helpers of the sharing tests: a scripted in-memory byte stream, and a
// loopback TLS pair with a real host thread.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "clock/clock.hpp"
#include "records/temp_dir.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/socket.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::test {

// Reads come from `input`, at most `chunk` bytes at a time; each read moves
// the manual clock on by `per_read`. Writes go to `output`.
class MemoryStream final : public sharing::ByteStream {
public:
    explicit MemoryStream(std::string input, std::size_t chunk = 1 << 20,
                          std::chrono::milliseconds per_read = std::chrono::milliseconds(0))
        : input_(std::move(input)), chunk_(chunk), per_read_(per_read), clock_(manual_.clock()) {}

    Result<std::size_t> read_some(char* data, std::size_t size, Clock::time_point deadline) override {
        if (clock_.now() >= deadline) return fail(sharing::timed_out_error());
        const std::size_t n = std::min({size, chunk_, input_.size() - position_});
        std::copy_n(input_.data() + position_, n, data);
        position_ += n;
        manual_.advance(per_read_);
        return n;
    }
    Status write_all(std::string_view bytes) override {
        output_.append(bytes);
        return {};
    }
    const Clock& clock() const override { return clock_; }

    std::size_t consumed() const { return position_; }
    const std::string& output() const { return output_; }

private:
    std::string input_;
    std::size_t position_ = 0;
    std::size_t chunk_;
    std::chrono::milliseconds per_read_;
    ManualClock manual_;
    Clock clock_;
    std::string output_;
};

// A frame with `length` in its prefix and `body` after it.
inline std::string frame_bytes(std::uint32_t length, std::string_view body) {
    std::string out;
    out.push_back(static_cast<char>(length >> 24));
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out.append(body);
    return out;
}
inline std::string frame_bytes(std::string_view body) {
    return frame_bytes(static_cast<std::uint32_t>(body.size()), body);
}

// One TLS connection over 127.0.0.1: `host` runs on its own thread with the
// accepted stream, the test thread gets the guest's stream.
class LoopbackHost {
public:
    using HostSide = std::function<void(Result<sharing::TlsStream>)>;

    LoopbackHost(const sharing::TlsConfig& server, HostSide host) {
        auto listener = sharing::listen_tcp("127.0.0.1", 0, false);
        if (!listener) std::abort();
        port_ = *sharing::local_port(*listener);
        thread_ = std::thread([server, host = std::move(host), listener = std::move(*listener)]() mutable {
            auto socket = sharing::accept_connection(listener);
            if (!socket) {
                host(fail(std::move(socket.error())));
                return;
            }
            host(sharing::TlsStream::accept(server, std::move(*socket)));
        });
    }
    ~LoopbackHost() {
        if (thread_.joinable()) thread_.join();
    }
    void join() { thread_.join(); }

    Result<sharing::TlsStream> connect(const sharing::TlsConfig& client) const {
        auto socket = sharing::connect_ipv4("127.0.0.1", port_);
        if (!socket) return fail(std::move(socket.error()));
        return sharing::TlsStream::connect(client, std::move(*socket));
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace dovu::test
