// The collaboration records a guest reads from the host (summaries, the
// directory, shared notes, snapshots, members, comments, notifications,
// activity) and the host reads from a guest (image uploads), the activity
// text stored in the collaboration database, and the text rules applied to
// comments and handles.
#include "fuzz/fuzz.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/text_rules.hpp"

// Hands the same bytes to each reader in turn, so no part of the input selects a record and one
// reader's refusal does not keep the others from running. The text rules come last: the counting
// rules take the bytes as they are, the rules about handles only valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    using fuzz::check_round_trip;
    check_round_trip(input, [](std::string_view b) { return read_summary(b); }, [](const Summary& v) { return write_summary(v); });
    check_round_trip(input, [](std::string_view b) { return read_directory(b); }, [](const Directory& v) { return write_directory(v); });
    check_round_trip(input, [](std::string_view b) { return read_shared_note(b); }, [](const SharedNote& v) { return write_shared_note(v); });
    check_round_trip(input, [](std::string_view b) { return read_share_snapshot(b); }, [](const ShareSnapshot& v) { return write_share_snapshot(v); });
    check_round_trip(input, [](std::string_view b) { return read_image_upload(b); }, [](const ImageUpload& v) { return write_image_upload(v); });
    check_round_trip(input, [](std::string_view b) { return read_member(b); }, [](const Member& v) { return write_member(v); });
    check_round_trip(input, [](std::string_view b) { return read_comment(b); }, [](const Comment& v) { return write_comment(v); });
    check_round_trip(input, [](std::string_view b) { return read_notification(b); }, [](const Notification& v) { return write_notification(v); });
    check_round_trip(input, [](std::string_view b) { return read_activity_message(b); },
                     [](const ActivityMessage& v) { return write_activity_message(v); });
    // Unlike the readers above, the one for stored activity text is called only on valid UTF-8.
    // What it reads goes through the same writer as the activity messages above.
    if (utf8::is_valid(input)) {
        check_round_trip(input, [](std::string_view t) { return read_stored_activity_message(t); },
                         [](const ActivityMessage& v) { return write_activity_message(v); });
        if (auto message = read_stored_activity_message(input)) {
            FUZZ_CHECK(utf8::is_valid(activity_message_text(*message)), "an activity's text is valid UTF-8");
        }
    }
    // The limit is checked on the decoded bytes, not on the text they came from. A refusal is an
    // accepted outcome and is passed over.
    if (auto image = decode_shared_image(input)) {
        FUZZ_CHECK(!image->empty() && image->size() <= kMaxSharedImageBytes, "a shared image is within its limits");
    }

    const bool valid = utf8::is_valid(input);
    const std::size_t scalars = sharing::scalar_count(input);
    FUZZ_CHECK(scalars <= input.size(), "no more scalars than bytes");
    // For 5 scalars the lengths asked for are 0, 1, 2, 5 and 6, the last being one more than there
    // is; for empty input they are 0, 1, 0, 0 and 1.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, scalars / 2, scalars, scalars + 1}) {
        const std::string_view first = sharing::first_scalars(input, n);
        // Comparing the data pointers proves that the result is a view into the input and no copy,
        // even when it is empty.
        FUZZ_CHECK(first.data() == input.data() && first.size() <= input.size(), "first scalars are a prefix");
        // Over invalid bytes a stray continuation byte counts as one scalar of
        // its own, so only valid text has boundaries to keep.
        FUZZ_CHECK(!valid || utf8::is_char_boundary(input, first.size()), "first scalars never cut a sequence");
        // With 5 scalars, asking for 6 must give all 5.
        FUZZ_CHECK(sharing::scalar_count(first) == std::min(n, scalars), "first scalars count what was asked");
    }
    if (utf8::is_valid(input)) {
        for (const std::string& handle : sharing::mentions_in_text(input)) {
            FUZZ_CHECK(!handle.empty() && utf8::is_valid(handle), "a mentioned handle is valid UTF-8");
        }
        // The result must start at the input's first byte, so only its end may differ.
        const std::string_view rest = sharing::without_trailing_handle(input);
        FUZZ_CHECK(rest.data() == input.data() && utf8::is_char_boundary(input, rest.size()),
                   "the text without its handle is a prefix on a character boundary");
    }
    return 0;
}
