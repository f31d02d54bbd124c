// The toolkit's share of a settings form, for the plug-in window benchmark:
// a bare Qt 6 window that, on Enter, opens a dialog laid out like the
// plug-in settings form (a title, a label over a 132-pixel text input in a
// scroll area, Save and Cancel), window-modal, made anew each time and
// closed with Escape. No plug-in, store or host is involved.

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return) return QWidget::keyPressEvent(event);
        auto* dialog = new QDialog(this);
        dialog->setWindowTitle("Bench");
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(dialog);
        auto* scroll = new QScrollArea(dialog);
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(360);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* rows = new QWidget(scroll);
        auto* rows_layout = new QVBoxLayout(rows);
        auto* label = new QLabel("Greeting", rows);
        rows_layout->addWidget(label);
        auto* input = new QPlainTextEdit(rows);
        input->setFixedHeight(132);
        input->setPlainText("Hello");
        rows_layout->addWidget(input);
        scroll->setWidget(rows);
        column->addWidget(scroll);
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* save = new QPushButton("Save", dialog);
        auto* cancel = new QPushButton("Cancel", dialog);
        QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        buttons->addWidget(save);
        buttons->addWidget(cancel);
        column->addLayout(buttons);
        dialog->open();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle("bare");
    window.resize(1060, 720);
    window.show();
    return app.exec();
}
