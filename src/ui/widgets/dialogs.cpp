#include "ui/widgets/dialogs.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include <memory>

#include "ui/outside_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/text.hpp"

namespace dovu::ui {

namespace {

// What a window manager's title bar takes besides the title: its icon and
// its buttons.
constexpr int kTitleBarRoom = 160;

}  // namespace

QMessageBox* ask(QWidget* parent, const std::string& title, const std::string& detail,
                 const std::vector<std::string>& answers, std::function<void(std::size_t)> done) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("prompt");
    box->setIcon(QMessageBox::Warning);
    // A prompt's texts often hold a peer's or a plug-in's text (a note's or
    // a package's name), so both are shown as outside texts: plain, never
    // markup. The box's text format covers its main text only; the detail's
    // label is made plain here too.
    const QString shown_title = outside_text(title, OutsideForm::line);
    box->setWindowTitle(shown_title);
    box->setTextFormat(Qt::PlainText);
    box->setText(shown_title);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label != nullptr) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                       ~Qt::LinksAccessibleByKeyboard);
    }
    // The detail in a label of ours under the main text, where the box
    // would put its informative text: the box's own label lets a long word
    // (a package's token, a path without spaces) run past its edge.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!detail.empty()) {
        auto* shown_detail = new WrapLabel(box);
        shown_detail->setObjectName(QStringLiteral("prompt-detail"));
        shown_detail->set_selectable(true);
        set_outside_label(*shown_detail, detail, OutsideForm::lines);
        int row = 0;
        int column = 1;
        int rows = 1;
        int columns = 1;
        if (grid != nullptr && label != nullptr && grid->indexOf(label) >= 0) {
            grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
            grid->addWidget(shown_detail, row + 1, column, 1, columns);
        } else {
            box->setInformativeText(outside_text(detail, OutsideForm::lines));
            delete shown_detail;
        }
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Action buttons keep the order they are added in on every platform.
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    for (const std::string& answer : answers) {
        QPushButton* b = box->addButton(outside_button_text(answer), QMessageBox::ActionRole);
        b->setObjectName(QStringLiteral("answer-%1").arg(buttons->size()));
        buttons->push_back(b);
    }
    if (!buttons->empty()) {
        box->setEscapeButton(buttons->front());
        box->setDefaultButton(static_cast<QPushButton*>(buttons->front()));
    }
    // Wide enough for a window manager to show the whole title in its bar,
    // next to its own buttons.
    if (grid != nullptr) {
        const int width = box->fontMetrics().horizontalAdvance(shown_title) + kTitleBarRoom;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    QObject::connect(box, &QDialog::finished, box, [box, buttons, done = std::move(done)](int) {
        std::size_t index = 0;  // closed without a button: the cancel answer
        for (std::size_t i = 0; i < buttons->size(); ++i) {
            if ((*buttons)[i] == box->clickedButton()) index = i;
        }
        done(index);
    });
    box->open();
    return box;
}

}  // namespace dovu::ui
