// The host's answer to a guest's requests (answer_guest_request), over a
// real note store, a real shared folder and the hosted collaboration store,
// for a member with every permission. The shared folder holds notes, a
// folder, a link to a folder outside it and a note that also has a link
// outside; a note and files lie outside it.
//
// The folder lies in /dev/shm; it is made once and restored before every
// input.
//
// Input: a flags byte, then one request per line (at most 8), as a guest
// sends it (JSON). In a request "%A", "%B", "%M" and "%X" stand for the ids
// of the notes a.md, sub/b.md, m.md (inside the share) and the note outside,
// "%a", "%b", "%m" and "%x" for their current revisions, "%C" for the id of
// the last comment a reply gave.
// Flags: bit 0 the host edits a.md; bit 1 the guest's language is Korean;
// bit 2 the requests come from a device the host has never seen.
//
// What must hold: no exception escapes; every reply is UTF-8, reads back
// equal and writes the same; an error's text is UTF-8; no reply or refusal
// carries anything of the note or the files outside the share; nothing is written
// outside the share and the data folder; the note outside the share keeps
// its document and its path; the note the host edits is neither changed nor
// deleted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "document/document_json.hpp"
#include "fuzz/fuzz.hpp"
#include "fuzz/scratch.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/host_handler.hpp"
#include "sharing/shared_folder.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

// Texts only the note and the file outside the share hold: no reply may carry them.
constexpr std::string_view kSecretMark = "secret-7f3a9c";
constexpr std::string_view kOutsideMark = "outside-0b1e5c";
constexpr std::string_view kImageId = "00112233-4455-6677-8899-aabbccddeeff";
constexpr std::string_view kFingerprint = "10101010101010101010101010101010aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kNewFingerprint = "20202020202020202020202020202020bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// A PNG signature and header of a 2 x 3 image.
std::string tiny_png() {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0", 21);
    b += "crc!";
    return b;
}

TextBlock text(std::string content, TextStyle style = {}) {
    TextBlock block;
    block.style = style;
    block.text = std::move(content);
    return block;
}

Attachment photo() {
    Attachment image;
    image.id = *Uuid::parse(kImageId);
    image.name = "photo.png";
    image.format = ImageFormat::Png;
    image.caption = "A photo @kim";
    return image;
}

Document plan_document() {
    Document document;
    document.blocks.push_back(text("Plan for the week"));
    document.blocks.push_back(text("first line\nsecond line"));
    document.blocks.push_back(photo());
    document.blocks.push_back(text("@kim inside code", TextStyle::Kind::Code));
    return document;
}

Document secret_document() {
    Document document;
    document.blocks.push_back(text(std::string("Not shared ") + std::string(kSecretMark)));
    return document;
}

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

struct Hosted {
    fs::path root, share, data, outside;
    std::optional<Store> store;
    std::optional<sharing::CollaborationStore> collaboration;
    Uuid a, b, m, x;
};

Uuid add_note(Store& store, const fs::path& path, Document document) {
    fs::create_directories(path.parent_path());
    fuzz::write_file(path, "x");
    auto created = create_note_for_path(store, path.string());
    FUZZ_CHECK(created.has_value(), "a note is made for the set-up");
    FUZZ_CHECK(save_note_document(store, created->id, std::move(document)).has_value(), "a set-up note is saved");
    return created->id;
}

// Opens the stores of a hosted folder laid out below `root`.
void open_hosted(Hosted& h, const fs::path& root) {
    h.root = root;
    h.data = root / "data";
    h.outside = root / "outside";
    auto opened = open_note_store(h.data);
    FUZZ_CHECK(opened.has_value(), "the note store opens");
    h.store.emplace(std::move(*opened));
    auto canonical = sharing::open_shared_folder(root / "share");
    FUZZ_CHECK(canonical.has_value(), "the shared folder opens");
    h.share = *canonical;
    auto collaboration = sharing::open_host_collaboration(h.data, h.share, "Team");
    FUZZ_CHECK(collaboration.has_value(), "the collaboration store opens");
    h.collaboration.emplace(std::move(*collaboration));
}

// Lays out the hosted folder below `root` and fills its stores.
void set_up(Hosted& h, const fs::path& root) {
    fs::create_directories(root / "share" / "sub");
    fs::create_directories(root / "data");
    fs::create_directories(root / "outside");
    fuzz::write_file(root / "outside" / "plain.txt", std::string("outside the share ") + std::string(kOutsideMark));
    fs::create_symlink("../outside", root / "share" / "escape");
    open_hosted(h, root);

    fs::create_directories(h.store->attachments_dir());
    fuzz::write_file(attachment_path(photo(), h.store->attachments_dir()), tiny_png());
    h.a = add_note(*h.store, h.share / "a.md", plan_document());
    h.b = add_note(*h.store, h.share / "sub" / "b.md", Document{{text("Second note")}});
    h.m = add_note(*h.store, h.share / "m.md", Document{{text("Linked twice")}});
    fuzz::write_file(h.outside / "m.md", "x");
    FUZZ_CHECK(link_path(*h.store, h.m, (h.outside / "m.md").string()).has_value(), "a second path is linked");
    h.x = add_note(*h.store, h.outside / "secret.md", secret_document());

    auto registered = sharing::register_device(*h.collaboration, kFingerprint);
    FUZZ_CHECK(registered.has_value(), "the guest's device is registered");
    FUZZ_CHECK(sharing::update_member(*h.collaboration, registered->member.id, "Kim", "kim", MemberStatus::Approved,
                                      permissions_from_bits(15))
                   .has_value(),
               "the guest is approved with every permission");
}

// The hosted folder is made once per process and copied back into place
// before every input: the stores hold absolute paths, so every input runs in
// the same folder ("live"), restored from the untouched copy ("pristine").
struct Template {
    fs::path base, live, pristine;
    Uuid a, b, m, x;
    pid_t owner = 0;
};

Template& the_template() {
    // Never destroyed, so the exit handler below may still read it.
    static Template& t = *new Template([] {
        Template made;
        made.owner = ::getpid();
        made.base = fuzz::scratch_parent() / ("dovu-fuzz-host-handler-" + std::to_string(made.owner));
        made.live = made.base / "live";
        made.pristine = made.base / "pristine";
        std::error_code ec;
        fs::remove_all(made.base, ec);
        {
            Hosted h;
            set_up(h, made.live);
            made.a = h.a;
            made.b = h.b;
            made.m = h.m;
            made.x = h.x;
        }
        fs::copy(made.live, made.pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::atexit([] {
            // Forked children end here too: only the process that made the folder removes it.
            if (::getpid() != the_template().owner) return;
            std::error_code ignored;
            fs::remove_all(the_template().base, ignored);
        });
        return made;
    }());
    return t;
}

void restore(Hosted& h) {
    const Template& t = the_template();
    std::error_code ec;
    fs::remove_all(t.live, ec);
    fs::copy(t.pristine, t.live, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    open_hosted(h, t.live);
    h.a = t.a;
    h.b = t.b;
    h.m = t.m;
    h.x = t.x;
}

std::string revision_of(const Store& store, const Uuid& id) {
    const Note* note = note_by_id(store, id);
    return note ? document_revision(note->document) : "gone";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string expand(std::string_view line, const Hosted& h, const std::optional<Uuid>& comment) {
    std::string out(line);
    if (out.find('%') == std::string::npos) return out;
    replace_all(out, "%A", h.a.to_string());
    replace_all(out, "%B", h.b.to_string());
    replace_all(out, "%M", h.m.to_string());
    replace_all(out, "%X", h.x.to_string());
    replace_all(out, "%C", comment ? comment->to_string() : Uuid::nil().to_string());
    replace_all(out, "%a", revision_of(*h.store, h.a));
    replace_all(out, "%b", revision_of(*h.store, h.b));
    replace_all(out, "%m", revision_of(*h.store, h.m));
    replace_all(out, "%x", revision_of(*h.store, h.x));
    return out;
}

void check_reply(const Reply& reply) {
    const std::string json = write_reply(reply);
    FUZZ_CHECK(utf8::is_valid(json), "a reply is valid UTF-8");
    FUZZ_CHECK(json.find(kSecretMark) == std::string::npos && json.find(kOutsideMark) == std::string::npos,
               "no reply carries anything of the note or the files outside the share");
    auto again = read_reply(json);
    FUZZ_CHECK(again.has_value(), "a reply reads back");
    FUZZ_CHECK(*again == reply, "a reply reads back equal");
    FUZZ_CHECK(write_reply(*again) == json, "a reply read back writes the same bytes");
}

// DOVU_FUZZ_TRACE=1 prints each request and its answer.
const bool trace = std::getenv("DOVU_FUZZ_TRACE") != nullptr;

void run(std::string_view input) {
    const std::uint8_t flags = input.empty() ? 0 : static_cast<std::uint8_t>(input.front());
    if (!input.empty()) input.remove_prefix(1);

    Hosted h;
    restore(h);
    const fs::path& root = h.root;
    const std::map<std::string, std::string> outside_before = fuzz::tree_of(root, {"share", "data"});
    const Note secret_before = *note_by_id(*h.store, h.x);
    const Document edited_before = note_by_id(*h.store, h.a)->document.unpack();
    const std::optional<Uuid> host_editing = (flags & 1) ? std::optional<Uuid>(h.a) : std::nullopt;
    const Language language = (flags & 2) ? Language::Korean : Language::English;
    const std::string_view fingerprint = (flags & 4) ? kNewFingerprint : kFingerprint;
    const sharing::HostRequestContext context{*h.store, h.share, "Team", *h.collaboration, host_editing};

    std::optional<Uuid> last_comment;
    std::size_t handled = 0;
    for (std::string_view line : fuzz::lines_of(input)) {
        if (handled++ == 8) break;
        auto request = read_request(expand(line, h, last_comment));
        if (!request && trace) std::fprintf(stderr, "  unread: %s\n", request.error().one_line().c_str());
        if (!request) {
            check_error(request.error());
            continue;
        }
        bool changed = false;
        auto reply = sharing::answer_guest_request(context, fingerprint, language, std::move(*request), changed);
        if (trace) std::fprintf(stderr, "  %s\n  -> %s\n", expand(line, h, last_comment).c_str(),
                                reply ? write_reply(*reply).substr(0, 200).c_str() : reply.error().one_line().c_str());
        if (!reply) {
            check_error(reply.error());
            const std::string told = reply.error().one_line();
            FUZZ_CHECK(told.find(kSecretMark) == std::string::npos && told.find(kOutsideMark) == std::string::npos,
                       "no refusal carries anything of the note or the files outside the share");
            continue;
        }
        check_reply(*reply);
        FUZZ_CHECK(!std::holds_alternative<reply::Error>(*reply), "the handler never returns the Error reply");
        if (const auto* comment = std::get_if<reply::Comment>(&*reply)) last_comment = comment->comment.id;
    }

    FUZZ_CHECK(fuzz::tree_of(root, {"share", "data"}) == outside_before,
               "nothing is written outside the share and the data folder");
    const Note* secret = note_by_id(*h.store, h.x);
    FUZZ_CHECK(secret != nullptr, "the note outside the share is not deleted");
    FUZZ_CHECK(secret->document == secret_before.document, "the note outside the share keeps its document");
    FUZZ_CHECK(secret->paths == secret_before.paths, "the note outside the share keeps its path");
    const Note* m = note_by_id(*h.store, h.m);
    FUZZ_CHECK(m != nullptr, "a note with a link outside the share is not deleted");
    if (host_editing) {
        const Note* edited = note_by_id(*h.store, h.a);
        FUZZ_CHECK(edited != nullptr, "the note the host edits is not deleted");
        FUZZ_CHECK(edited->document == edited_before, "the note the host edits is not changed");
    }
    // The store on disk holds what memory holds.
    auto reopened = open_note_store(h.data);
    FUZZ_CHECK(reopened.has_value(), "the note store opens again");
    const Note* stored = note_by_id(*reopened, h.x);
    FUZZ_CHECK(stored != nullptr && stored->document == secret_before.document,
               "the stored note outside the share is unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)the_template();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        run(fuzz::bytes_of(data, size));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception: %s\n", e.what());
        fuzz::failed("no exception escapes the request handler", __FILE__, __LINE__);
    } catch (...) {
        fuzz::failed("no exception escapes the request handler", __FILE__, __LINE__);
    }
    return 0;
}
