// One typed character in a 5,000-line C++ code block, measured on real events
// (offscreen): from the key event until the block's repaint has been painted,
// with the highlighter following the edit and the visible lines recoloured,
// beside a bare incremental tree-sitter reparse of the same edit (the tree
// edited, the file parsed again with the old tree). Each round types one
// character and takes it back with Backspace, so both sides see the same
// text; the sides alternate which goes first, and the medians and their
// ratio are reported. A keystroke that leaves a syntax error shows that the
// highlighter stays incremental through errors. The same keystroke into the
// block as plain text, and into a bare QTextEdit of the same text, show what
// lies outside highlighting and what Qt's own text layout costs.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "editor/code/highlighter.hpp"
#include "editor/editor.hpp"
#include "sample_code.hpp"
#include "ui/editor/editor_view.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include "bare_parser.hpp"
#endif

using namespace dovu;

namespace {

// Whether the watched widget was painted since arming.
class PaintWatch final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

#ifdef DOVU_HAVE_GRAMMARS

// The bare parser doing the same edit: insert one byte at `at`, or take it
// out again.
struct BareTyping {
    std::string text;
    bench::BareParser parser;
    explicit BareTyping(std::string t) : text(std::move(t)), parser(text) {}
    void edit(std::size_t at, bool insert) {
        const code::TextPoint start = code::text_point_at(text, at);
        TSInputEdit e{};
        e.start_byte = static_cast<uint32_t>(at);
        e.start_point = {start.row, start.column};
        if (insert) {
            text.insert(at, 1, 'x');
            e.old_end_byte = e.start_byte;
            e.old_end_point = e.start_point;
            e.new_end_byte = e.start_byte + 1;
            e.new_end_point = {start.row, start.column + 1};
        } else {
            text.erase(at, 1);
            e.old_end_byte = e.start_byte + 1;
            e.old_end_point = {start.row, start.column + 1};
            e.new_end_byte = e.start_byte;
            e.new_end_point = e.start_point;
        }
        parser.reparse(e, text);
    }
};

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_code_typing";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Types into `edit` and takes it back, round after round, each keystroke
// timed until the viewport has painted, interleaved with the bare reparse
// of the same edit at byte `at` of `source`; answers the medians.
std::pair<double, double> keystrokes(benchmark::State& state, QTextEdit* edit, const std::string& source,
                                     std::size_t at) {
    PaintWatch watch;
    edit->viewport()->installEventFilter(&watch);
    auto type = [&](bool insert) {
        watch.painted = false;
        return bench::time_us([&] {
            if (insert) {
                QTest::keyClick(edit, Qt::Key_X);
            } else {
                QTest::keyClick(edit, Qt::Key_Backspace);
            }
            QElapsedTimer timer;
            timer.start();
            while (!watch.painted && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        });
    };
    BareTyping bare(source);
    auto reparse = [&](bool insert) { return bench::time_us([&] { bare.edit(at, insert); }); };

    std::vector<double> ours, reference;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        type(true);
        type(false);
        reparse(true);
        reparse(false);
        for (int round = 0; round < rounds; ++round) {
            for (bool insert : {true, false}) {
                bench::in_turns(static_cast<std::size_t>(round), [&] { ours.push_back(type(insert)); },
                                [&] { reference.push_back(reparse(insert)); });
            }
        }
    }
    edit->viewport()->removeEventFilter(&watch);
    bench::count_medians(state, "ours_us", ours, "reference_us", reference, "x_reference");
    return {bench::median(ours), bench::median(reference)};
}

// Where the character is typed in a line "start += v * 2" in the middle of
// the text: inside the identifier ("st|art"), which leaves the code valid, or
// before the "+=" ("start |+="), which leaves a syntax error.
constexpr std::size_t kValidPlace = 2;
constexpr std::size_t kErroringPlace = 6;

std::size_t typing_place(const std::string& source, std::size_t offset = kValidPlace) {
    return source.find("start += v * 2", source.size() / 2) + offset;
}

// Whether typing the character at `at` leaves a syntax error in the tree.
bool typing_leaves_error(const std::string& source, std::size_t at) {
    BareTyping bare(source);
    bare.edit(at, true);
    return bare.parser.has_error();
}

// The typed character at `offset` (see typing_place) into the block
// highlighted as C++ (`language`), or into the same block as plain text
// (none), beside the bare reparse; `what` names the case in the printed line.
void typed_character(benchmark::State& state, std::optional<std::string> language, std::size_t offset,
                     const char* what) {
    application();
    const std::string source = bench::make_cpp_file(5000);
    Block block = new_text_block(TextStyle(TextStyle::Kind::Code), source, BlockFormat{}, {});
    block.as_text()->code_language = language;
    ui::EditorView view;
    view.resize(900, 700);
    view.show();
    editor::Editor editor({std::move(block)}, "/nonexistent", view);
    view.set_editor(&editor);
    view.render_now();
    QApplication::setActiveWindow(&view);

    // The caret scrolled into view.
    const std::size_t at = typing_place(source, offset);
    editor.place_caret(0, at);
    view.render_now();
    auto* input = static_cast<ui::QtBlockInput*>(editor.blocks()[0].input.get());
    ui::BlockTextEdit* edit = input->widget();
    const QRect caret = edit->cursorRect();
    view.set_scroll_top(edit->mapTo(view.viewport(), caret.topLeft()).y() + view.scroll_top() - 300);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    const auto [ours, reference] = keystrokes(state, edit, source, at);
    if (editor.blocks()[0].block.as_text()->text != source) state.SkipWithError("the typed text was not taken back");
    view.set_editor(nullptr);
    std::printf("%s until repainted: median %.1f us, bare reparse %.1f us, ratio %.2f\n", what, ours, reference,
                ours / reference);
}

void BM_TypedCharacterVsBareReparse(benchmark::State& state) {
    typed_character(state, "cpp", kValidPlace, "typed character in 5,000 C++ lines");
}
BENCHMARK(BM_TypedCharacterVsBareReparse)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// The highlighter through a syntax error: "x" typed before the "+=", so the
// tree after the keystroke holds an error (checked on the bare tree, and
// said once), and Backspace mends it again.
void BM_ErroringCharacterVsBareReparse(benchmark::State& state) {
    const std::string source = bench::make_cpp_file(5000);
    const bool error = typing_leaves_error(source, typing_place(source, kErroringPlace));
    std::printf("\"x\" typed before \"+=\" leaves a syntax error in the tree: %s\n", error ? "yes" : "no");
    if (!error) {
        state.SkipWithError("the keystroke leaves no syntax error");
        return;
    }
    typed_character(state, "cpp", kErroringPlace, "typed character leaving a syntax error in 5,000 C++ lines");
}
BENCHMARK(BM_ErroringCharacterVsBareReparse)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Where the time goes besides highlighting: the same keystroke with no
// highlighter at all.
void BM_TypedPlainCharacterVsBareReparse(benchmark::State& state) {
    typed_character(state, std::nullopt, kValidPlace, "typed character in 5,000 C++ lines as plain text");
}
BENCHMARK(BM_TypedPlainCharacterVsBareReparse)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// What Qt itself costs: the same keystroke into a bare QTextEdit holding the
// same text in the block's font and line height, scrolled to the same place.
void BM_TypedCharacterIntoABareTextEditVsBareReparse(benchmark::State& state) {
    application();
    const std::string source = bench::make_cpp_file(5000);
    QTextEdit edit;
    edit.setAcceptRichText(false);
    QFont font = edit.font();
    font.setFamilies({QStringLiteral("monospace")});
    font.setPixelSize(14);
    edit.setFont(font);
    edit.setPlainText(QString::fromStdString(source));
    QTextCursor all(edit.document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(22, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(format);
    edit.resize(900, 700);
    edit.show();
    QApplication::setActiveWindow(&edit);
    const std::size_t at = typing_place(source);
    QTextCursor cursor(edit.document());
    cursor.setPosition(static_cast<int>(at));
    edit.setTextCursor(cursor);
    edit.setFocus();
    edit.ensureCursorVisible();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    const auto [ours, reference] = keystrokes(state, &edit, source, at);
    if (edit.toPlainText().toStdString() != source) state.SkipWithError("the typed text was not taken back");
    std::printf("typed character into a bare QTextEdit of the same 5,000 lines until repainted: median %.1f us, "
                "bare reparse %.1f us, ratio %.2f\n",
                ours, reference, ours / reference);
}
BENCHMARK(BM_TypedCharacterIntoABareTextEditVsBareReparse)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
