#pragma once
// A plain JSON value and its codec.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.hpp"

namespace dovu::json {

// ---------------------------------------------------------------------------
// A plain JSON value, for data without a record of its own. Objects keep
// their members by key in byte order; a repeated key keeps the later value.

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value>;
    using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data(b) {}
    Value(std::uint64_t u) : data(u) {}
    Value(std::int64_t i) : data(i) {}
    Value(int i) : data(static_cast<std::int64_t>(i)) {}
    Value(double d) : data(d) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&data);
    }
    friend bool operator==(const Value&, const Value&) = default;

    Data data{nullptr};
};

template <>
struct Codec<Value> {
    void write(Writer& w, const Value& v) const;
    bool read(Reader& r, Value& v) const;
};


}  // namespace dovu::json
