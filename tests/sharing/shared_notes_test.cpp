/*
 * Checks the host's side of sharing notes: which paths lie within the shared folder, how notes are
 * listed and searched, how a guest's save with images is applied, how revisions are kept, and how
 * image files are read and recognised. The save and path tests use a fixture with a real folder,
 * store and note; the others call the sharing functions on values built in memory or on single
 * files. Error texts are compared in English, so those tests fix the language first. Refusals are
 * followed by a look at the store or the attachments folder where a partial change could remain.
 */
#include <gtest/gtest.h>

#include "document/document_json.hpp"
#include "i18n/i18n.hpp"
#include "records/base64.hpp"
#include "records/temp_dir.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/host_support.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/shared_images.hpp"
#include "sharing/shared_notes.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string png_bytes() { return test::tiny_png(); }

// A missing folder counts as empty, as no attachment may have been stored yet. The names are
// sorted because a directory is listed in no fixed order.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SharedFolder, SegmentRules) {
    LanguageOverrideScope english(Language::English);
    using Path = sharing::RelativePath;
    // The empty path is valid and means the shared folder itself. The others sit at the limits:
    // 128 segments, and a segment of 255 bytes.
    const Path accepted[] = {{}, Path(128, "a"), {std::string(255, 'x')}, {"notes", "한글.md"}};
    for (const Path& path : accepted) EXPECT_TRUE(sharing::validate_shared_path(path).has_value());
    // One step past each limit, then separators, a zero byte and special names. The explicit
    // length keeps "b" after the zero byte; without it the string would be just "a", which is
    // valid. An empty segment is refused although an empty path is not.
    const Path refused[] = {Path(129, "a"), {std::string(256, 'x')}, {"a:b"}, {"a/b"}, {"a\\b"}, {std::string("a\0b", 3)},
                            {"."}, {".."}, {""}, {"ok", ""}};
    for (const Path& path : refused) {
        auto checked = sharing::validate_shared_path(path);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().message(), "Choose a path relative to the shared folder.");
    }
}

TEST(SharedFolder, SummariesTitlesAndSearch) {
    LanguageOverrideScope english(Language::English);
    // This note stands for the shared folder itself, so its relative path is empty and its title
    // becomes ".". Both spellings of its tag are counted under "plan", giving 2.
    Note root = test::shared_note("", test::document_of({"#Plan #plan"}));
    root.paths = {"/share"};
    Note two = test::shared_note("a/x.md", test::document_of({"Body text"}));
    two.paths.push_back("/elsewhere/y.md");
    two.paths.push_back("/share/b.md");
    Note outside = test::shared_note("z.md");
    // Starts with the same characters as "/share" but is another folder, so comparing plain text
    // prefixes would wrongly let it in.
    outside.paths = {"/shared-not/z.md"};
    Note aliased = test::shared_note("c.md");
    aliased.alias = "Weekly Plan";
    const std::vector<Note> notes{root, two, outside, aliased};

    auto summary = sharing::shared_note_summary(root, "/share");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->paths, (std::vector<sharing::RelativePath>{{}}));
    EXPECT_EQ(sharing::shared_note_title(*summary), ".");
    EXPECT_EQ(summary->tags, (std::map<std::string, std::uint64_t>{{"plan", 2}}));
    // A trailing slash on the folder changes nothing. The path under /elsewhere is left out, while
    // the two inside remain in their order.
    auto both = sharing::shared_note_summary(two, "/share/");
    EXPECT_EQ(both->paths, (std::vector<sharing::RelativePath>{{"a", "x.md"}, {"b.md"}}));
    // One path outside is enough to make this false, even though the note still has a summary.
    EXPECT_FALSE(sharing::all_paths_inside_shared_folder(two.paths, "/share"));
    EXPECT_FALSE(sharing::shared_note_summary(outside, "/share").has_value());
    auto refused = sharing::ensure_note_in_shared_folder(notes, "/share", outside.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "This note is outside the shared folder.");

    // Without a search text the notes are not filtered, except that the one outside the folder is
    // dropped: 3 of 4 remain.
    auto listing = sharing::build_directory_reply(notes, "/share", "Share", std::nullopt, {});
    EXPECT_EQ(listing.notes.size(), 3u);
    EXPECT_TRUE(listing.supports_search && listing.supports_live_editing);
    // The last argument holds the notes whose comments matched. The body of the second note lacks
    // "plan", so only its id there brings it in. Results keep the order of the notes.
    auto found = sharing::build_directory_reply(notes, "/share", "Share", std::string("plan"), {two.id});
    std::vector<Uuid> ids;
    for (const Summary& s : found.notes) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{root.id, two.id, aliased.id})) << "text, comment match, alias (the caller trims and lower-cases)";
}

// Gives each test a shared folder with one note file, a store that already knows that note, and
// helpers to build and save documents against it.
class SharedSave : public ::testing::Test {
protected:
    void SetUp() override {
        // Both folders must exist before the store and the shared folder are opened on them below.
        fs::create_directories(share);
        fs::create_directories(dir.path() / "data");
        test::write_all(share / "note.md", "x");
        auto opened = open_note_store(dir.path() / "data");
        ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
        store.emplace(std::move(*opened));
        auto created = create_note_for_path(*store, (share / "note.md").string());
        ASSERT_TRUE(created.has_value()) << created.error().one_line();
        id = created->id;
        folder = *sharing::open_shared_folder(share);
    }
    // Each call gives a new id, so two images with the same name are still different attachments.
    Attachment image(std::string name = "a.png") {
        Attachment a;
        a.id = platform::new_uuid_v4();
        a.name = std::move(name);
        a.format = ImageFormat::Png;
        return a;
    }
    Result<reply::Saved> save(Document document, std::vector<ImageUpload> uploads) {
        return sharing::apply_shared_save(*store, id, std::move(document), uploads);
    }
    fs::path attachments() const { return store->attachments_dir(); }

    // The order of these members matters: share is computed from dir, so dir has to be initialised
    // first. Being destroyed in reverse order, the store goes before the folder it lives in.
    TempDir dir;
    fs::path share = dir.path() / "share";
    std::optional<Store> store;
    Uuid id;
    fs::path folder;
};

TEST_F(SharedSave, ImagesAreCheckedAndFailuresLeaveNothing) {
    LanguageOverrideScope english(Language::English);
    const Attachment kept = image();
    const std::string data = encode_base64(png_bytes());
    Document first;
    first.blocks.push_back(kept);
    // This save gives the note one stored image, the starting point that the refused saves below
    // must leave untouched.
    auto saved = save(first, {{kept.id, data}});
    ASSERT_TRUE(saved.has_value()) << saved.error().one_line();
    EXPECT_EQ(saved->revision, document_revision(first));
    // The file is named after the attachment's id and format, not after the name the guest gave
    // it.
    EXPECT_EQ(folder_names(attachments()), (std::vector<std::string>{kept.id.to_string() + ".png"}));

    const Attachment fresh = image("b.png");
    // The same id under another name: an image already in the note may be kept or dropped, but not
    // altered.
    Attachment renamed = kept;
    renamed.name = "renamed.png";
    Attachment jpeg = image("c.jpg");
    jpeg.format = ImageFormat::Jpeg;
    auto doc = [&](std::initializer_list<Attachment> images) {
        Document d;
        d.blocks.push_back(test::text_block("text"));
        for (const Attachment& a : images) d.blocks.push_back(a);
        return d;
    };
    struct Case {
        const char* name;
        Document document;
        std::vector<ImageUpload> uploads;
        std::string error;
    };
    // Each case breaks one rule. The PNG cut to 20 bytes keeps its signature and width but loses
    // its height, so its format is known and its size is not. The line break falls after 8
    // characters, between two groups of four, so the decoder has to refuse the character itself.
    // The bytes fb ef be give "++++" in standard base64 and "----" in the URL-safe one when they
    // start a group of three. An empty image gets the message about size.
    const Case cases[] = {
        {"upload for a kept image", doc({kept}), {{kept.id, data}}, "An image was received that is not attached to the note."},
        {"one new id twice", doc({fresh, fresh}), {{fresh.id, data}}, "A duplicate image was attached."},
        {"two uploads of one id", doc({fresh}), {{fresh.id, data}, {fresh.id, data}}, "A duplicate image was attached."},
        {"renamed image", doc({renamed}), {}, "The existing image information has changed."},
        {"missing upload", doc({kept, fresh}), {}, "The attached image was not received."},
        {"PNG declared as JPEG", doc({fresh, jpeg}), {{fresh.id, data}, {jpeg.id, data}}, "This image format is unsupported."},
        {"BMP data", doc({fresh}), {{fresh.id, encode_base64(std::string("BM") + std::string(60, '\0'))}},
         "This image format is unsupported."},
        {"damaged PNG header", doc({fresh}), {{fresh.id, encode_base64(png_bytes().substr(0, 20))}},
         "Could not read the image dimensions."},
        {"URL-safe alphabet", doc({fresh}), {{fresh.id, encode_base64url(png_bytes() + "\xfb\xef\xbe")}},
         "The image data is invalid."},
        {"no padding", doc({fresh}), {{fresh.id, encode_base64url(png_bytes() + "x")}}, "The image data is invalid."},
        {"line break", doc({fresh}), {{fresh.id, data.substr(0, 8) + "\n" + data.substr(8)}}, "The image data is invalid."},
        {"empty image", doc({fresh}), {{fresh.id, ""}}, "Shared images can be up to 32 MB each."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = save(c.document, c.uploads);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.error);
        // The listing takes in whatever is in the folder, so a temporary file left behind would
        // fail here too. This matters most where a good image comes before a bad one, as with the
        // JPEG case.
        EXPECT_EQ(folder_names(attachments()), (std::vector<std::string>{kept.id.to_string() + ".png"}));
        EXPECT_EQ(note_by_id(*store, id)->document, first);
    }

    // A new image whose file already exists: the system's error, and no file
    // of that save remains (the first new image was already moved).
    const Attachment other = image("d.png");
    // The planted file is not part of the save, so it must be neither overwritten nor removed when
    // the save is undone.
    test::write_all(attachments() / (other.id.to_string() + ".png"), "someone else's");
    auto clash = save(doc({kept, fresh, other}), {{fresh.id, data}, {other.id, data}});
    ASSERT_FALSE(clash.has_value());
    // The system's text is only part of the message, so it is searched for and not compared whole.
    EXPECT_NE(clash.error().message().find("File exists"), std::string::npos) << clash.error().one_line();
    EXPECT_FALSE(fs::exists(attachments() / (fresh.id.to_string() + ".png")));
    EXPECT_EQ(test::read_all(attachments() / (other.id.to_string() + ".png")), "someone else's");
    std::vector<std::string> expected{kept.id.to_string() + ".png", other.id.to_string() + ".png"};
    // The ids are random, so which of the two names comes first differs from run to run.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(attachments()), expected);

    // Kept without an upload: accepted.
    auto again = save(doc({kept}), {});
    ASSERT_TRUE(again.has_value()) << again.error().one_line();
}

TEST_F(SharedSave, OpeningByPath) {
    LanguageOverrideScope english(Language::English);
    test::write_all(dir.path() / "secret.md", "outside");
    // The link's name is inside the folder but its target is not, so the check has to follow links
    // and not just look at the path.
    fs::create_symlink(dir.path() / "secret.md", share / "link.md");
    test::write_all(share / "new.md", "y");
    struct Case {
        sharing::RelativePath path;
        bool may_create;
        std::string error;
    };
    // Permission to add notes allows a note for an existing file; it does not create the file, so
    // missing.md is refused even with it.
    const Case cases[] = {
        {{"link.md"}, true, "Paths outside the shared folder cannot be opened."},
        {{"missing.md"}, true, "The host does not have this file or folder."},
        {{"new.md"}, false, "You do not have permission to add notes."},
        {{".."}, true, "Choose a path relative to the shared folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.empty() ? "" : c.path[0]);
        auto opened = sharing::open_shared_path(*store, folder, c.path, c.may_create);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message(), c.error);
    }
    // None of the refusals added a note; only the one from the fixture is there.
    EXPECT_EQ(store->notes().size(), 1u);
    // A file that already has a note needs no permission to add one, and the existing note is
    // returned.
    auto existing = sharing::open_shared_path(*store, folder, {"note.md"}, false);
    ASSERT_TRUE(existing.has_value()) << existing.error().one_line();
    EXPECT_FALSE(existing->created);
    EXPECT_EQ(existing->note.summary.id, id);
    EXPECT_EQ(existing->note.revision, document_revision(existing->note.document));
    // The same file that was refused above without the permission.
    auto created = sharing::open_shared_path(*store, folder, {"new.md"}, true);
    ASSERT_TRUE(created.has_value()) << created.error().one_line();
    EXPECT_TRUE(created->created);
    EXPECT_EQ(created->note.summary.paths, (std::vector<sharing::RelativePath>{{"new.md"}}));
}

// A kept revision is the note's own only while the note is the same: asked
// again unchanged, after its document changed (a new stamp), with another
// document under the same stamp (a store opened again counts from the
// start), and after more notes than are kept were asked for in between.
TEST(SharedNotes, KeptRevisionsFollowTheDocument) {
    Note first = test::shared_note("a.md", test::document_of({"One"}));
    first.stamp = 1;
    Note edited = first;
    edited.document = test::document_of({"One, edited"});
    edited.stamp = 9;
    Note same_stamp = first;
    same_stamp.document = test::document_of({"Another store's text"});
    // Goes back and forth between documents that share an id, so an answer kept by id alone, or by
    // id and stamp alone, would be wrong at some step.
    std::vector<Note> sequence{first, first, edited, first, same_stamp, first};
    std::vector<Note> others;
    // Two more notes than are kept, so one pass over them cannot fit and older entries have to
    // give way.
    for (std::size_t i = 0; i < sharing::NoteRevisions::kKept + 2; ++i) {
        others.push_back(test::shared_note("n" + std::to_string(i) + ".md", test::document_of({std::to_string(i)})));
        others.back().stamp = 100 + i;
    }
    for (int pass = 0; pass < 2; ++pass) sequence.insert(sequence.end(), others.begin(), others.end());
    // The first note is asked for again after the two passes, then the one used just before it.
    sequence.push_back(first);
    sequence.push_back(others.back());

    sharing::NoteRevisions revisions;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        SCOPED_TRACE(i);
        // Each answer is compared with a revision computed anew. This shows that kept answers are
        // right, not how often one is reused.
        EXPECT_EQ(revisions.revision_of(sequence[i]), document_revision(sequence[i].document));
        // Asks for the same note at once, when its revision has just been worked out, through the
        // function that takes the kept revisions as an option.
        EXPECT_EQ(sharing::note_revision(sequence[i], &revisions), document_revision(sequence[i].document));
    }
}

TEST(SharedImages, FilesUpToTheLimitAreRead) {
    LanguageOverrideScope english(Language::English);
    TempDir dir;
    const fs::path file = dir.path() / "big.png";
    // Exactly the limit, which is still allowed; the single byte added further down is what makes
    // the file too large.
    std::string bytes(kMaxSharedImageBytes, 'x');
    test::write_all(file, bytes);
    auto read = sharing::read_shared_image_file(file);
    ASSERT_TRUE(read.has_value());
    // Base64 writes four characters for each started group of three bytes. For 4 bytes, (4 + 2) /
    // 3 gives 2 groups, so 8 characters.
    EXPECT_EQ(read->size(), (kMaxSharedImageBytes + 2) / 3 * 4);
    bytes.push_back('x');
    test::write_all(file, bytes);
    auto refused = sharing::read_shared_image_file(file);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Shared images can be up to 32 MB each.");
    auto missing = sharing::read_shared_image_file(dir.path() / "none.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Could not read the attached image.");
    test::write_all(file, "");
    EXPECT_EQ(*sharing::read_shared_image_file(file), "") << "an empty file is read (and refused on receipt)";
}

TEST(SharedImages, HeadersOfTheFourFormats) {
    // Lengths are given because the data contains zero bytes. A small segment comes before the
    // frame header, so the reader has to skip it. The frame header holds the height before the
    // width: 7, then 5.
    std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00", 8) + std::string("\xff\xc0\x00\x11\x08\x00\x07\x00\x05", 9) + std::string(20, '\0');
    // GIF stores the width and then the height with the low byte first: 0a 00 is 10 and 0b 00 is
    // 11.
    std::string gif = std::string("GIF89a\x0a\x00\x0b\x00", 10) + std::string(10, '\0');
    // The extended WebP header stores each dimension less one, in three bytes with the low byte
    // first: 0x63 is 99, so the width is 100, and 0xc7 is 199, so the height is 200.
    std::string webp = std::string("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\x63\0\0\xc7\0\0", 30);
    struct Case {
        std::string bytes;
        ImageFormat format;
        std::uint32_t width, height;
    };
    const Case cases[] = {{png_bytes(), ImageFormat::Png, 2, 3}, {jpeg, ImageFormat::Jpeg, 5, 7},
                          {gif, ImageFormat::Gif, 10, 11}, {webp, ImageFormat::WebP, 100, 200}};
    for (const Case& c : cases) {
        EXPECT_EQ(sharing::recognise_image_format(c.bytes), c.format);
        auto header = sharing::read_image_header(c.bytes, c.format);
        ASSERT_TRUE(header.has_value()) << header.error().one_line();
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
    }
    EXPECT_FALSE(sharing::recognise_image_format("BM....").has_value());
}

TEST(SharedImages, UploadsOfAGuestSave) {
    TempDir dir;
    Attachment kept;
    kept.id = platform::new_uuid_v4();
    kept.name = "k.png";
    Attachment fresh = kept;
    // Only the id differs from the kept image, so it is the id that makes an image new.
    fresh.id = platform::new_uuid_v4();
    test::write_all(attachment_path(fresh, dir.path()), png_bytes());
    Document base;
    base.blocks.push_back(kept);
    Document edited = base;
    // The kept image has no file in this folder, yet the call succeeds: images already in the base
    // document are not read.
    auto none = sharing::new_image_uploads(edited, base, dir.path());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    edited.blocks.push_back(fresh);
    auto one = sharing::new_image_uploads(edited, base, dir.path());
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, (std::vector<ImageUpload>{{fresh.id, encode_base64(png_bytes())}}));
    Attachment missing = fresh;
    missing.id = platform::new_uuid_v4();
    edited.blocks.push_back(missing);
    // One new image without a file fails the whole call, although the other could be read, so a
    // save is not sent with an image lacking.
    EXPECT_FALSE(sharing::new_image_uploads(edited, base, dir.path()).has_value());
}

}  // namespace
}  // namespace dovu
