#include "records/messages.hpp"

namespace dovu {

void write_request(const Request& value, std::string& out) {
    json::Writer w(out);
    w.value(value);
}
void write_reply(const Reply& value, std::string& out) {
    json::Writer w(out);
    w.value(value);
}
std::string write_request(const Request& value) { return json::to_json_string(value); }
std::string write_reply(const Reply& value) { return json::to_json_string(value); }

Result<Request> read_request(std::string_view bytes) { return json::from_json_bytes<Request>(bytes); }
Result<Reply> read_reply(std::string_view bytes) { return json::from_json_bytes<Reply>(bytes); }

}  // namespace dovu
