#pragma once
// The compact writer: no whitespace, the program's minimal string escaping,
// shortest floats. Values the codec knows are written with value() (see
// codec.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/uuid.hpp"

namespace dovu::json {

// ---------------------------------------------------------------------------
// Text helpers

// Appends `text` as a JSON string (quotes included) with the program's
// escaping: `"` `\` and U+0000..U+001F only; everything else unchanged.
void append_string(std::string& out, std::string_view text);
// Appends a 32-bit float in its shortest form ("800.0", "1e+13", "-0.0");
// NaN and infinities as null.
void append_f32(std::string& out, float value);
// Shortest form of a 64-bit float with the same layout rules.
void append_f64(std::string& out, double value);
bool valid_utf8(std::string_view bytes);

// ---------------------------------------------------------------------------
// Writer

class Writer {
public:
    explicit Writer(std::string& out) : out_(&out) {}

    void null_value();
    void boolean(bool v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f32(float v);
    void f64(double v);
    void string(std::string_view v);
    void uuid(const Uuid& v);
    // A path's text; fails the writer when it is not valid UTF-8.
    void path(std::string_view bytes);
    void path(const std::filesystem::path& p) { path(std::string_view(p.native())); }
    // An already formed JSON value, copied as it is.
    void raw(std::string_view json);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    // Any value the codec knows (records, enumerations, lists, ...).
    template <class T>
    void value(const T& v);

    // The first failure is kept; later writes still go to the buffer but the
    // result is unusable.
    void fail(Error error);
    bool ok() const { return !error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }
    std::string& buffer() { return *out_; }

private:
    void separate() {
        if (after_value_) out_->push_back(',');
    }
    std::string* out_;
    bool after_value_ = false;
    std::optional<Error> error_;
};


}  // namespace dovu::json
