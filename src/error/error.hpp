#pragma once
// The one error value of the program and the Result type every fallible
// function returns.

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dovu {

// What kind of failure an error is, for the few callers that act on it
// differently (wait no longer, try another address). The message is for
// people and may be translated or come from a library; a caller never
// compares it. Most errors are `other`.
enum class ErrorKind : unsigned char {
    other,
    timed_out,  // a wait ran past its time-out or deadline
    refused,    // the other end refused (a connection nobody listens for)
    busy,       // another connection held the database file's lock
};

class Error {
public:
    Error() = default;
    // An error made from a message alone (or from a lower-level failure's text).
    explicit Error(std::string message);
    Error(std::string message, ErrorKind kind);
    Error(std::string message, std::vector<std::string> causes);

    // The kind of the failure at the bottom of the chain: context added on
    // top keeps it.
    ErrorKind kind() const { return kind_; }
    // The same error, of `kind`.
    Error with_kind(ErrorKind kind) && {
        kind_ = kind;
        return std::move(*this);
    }

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    const std::optional<std::string>& backtrace() const { return backtrace_; }

    // Puts `context` on top: the current message and causes become the causes.
    // A backtrace is captured here unless this error already carries one.
    Error with_context(std::string context) &&;

    // The message alone.
    std::string plain() const { return message_; }
    // The message, then each cause, on one line: after a text that ends a
    // sentence (".", "?", "!" or their full-width forms) the cause follows
    // after a space, as the next sentence, else after ": ".
    std::string one_line() const;
    // The report form of fatal errors (printed after "Error: ").
    std::string report() const;

    // Backtraces are captured when the process has them switched on
    // (DOVU_BACKTRACE=1 in the environment, read once).
    static bool backtraces_enabled();

private:
    void capture_backtrace();

    std::string message_;
    std::vector<std::string> causes_;
    std::optional<std::string> backtrace_;
    ErrorKind kind_ = ErrorKind::other;
};

// Whether a text ends with a sentence's closing mark (".", "?", "!" or their
// full-width forms): such a text and the next are joined with a space.
bool ends_a_sentence(std::string_view text);

// The system's text for an errno value (thread-safe).
std::string system_error_text(int err);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// Passes a failure on: when `result` (a Result or Status, named or made in
// place) holds an error, the enclosing function returns that error; else
// nothing happens and the value stays in `result` for the lines that follow.
// A macro because only a macro can return from its caller; it evaluates
// `result` once.
#define DOVU_TRY(result)                                             \
    do {                                                             \
        if (auto&& dovu_try_result_ = (result); !dovu_try_result_)   \
            return ::dovu::fail(std::move(dovu_try_result_.error())); \
    } while (false)

// Adds a context message to a failure; a success passes through unchanged.
// `context` is a text, or a callable making the text (called only on failure).
template <class T, class C>
Result<T> with_error_context(Result<T> result, C&& context) {
    if (result) return result;
    std::string text;
    if constexpr (std::is_invocable_v<C>) {
        text = std::string(std::forward<C>(context)());
    } else {
        text = std::string(std::forward<C>(context));
    }
    return std::unexpected<Error>(std::move(result.error()).with_context(std::move(text)));
}

}  // namespace dovu
