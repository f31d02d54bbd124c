#pragma once
// A multi-line plain-text input that takes a paste or a drop through
// pasted_text: nothing to paste inserts nothing, HTML its text, and Qt's own
// insertion (which fails on an object without a single format) is never
// reached. Its rows break anywhere while its text holds a long word, so a
// pasted line of any length is laid out in time linear in its length.

#include <QPlainTextEdit>

namespace dovu::ui {

class PlainTextInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainTextInput(QWidget* parent = nullptr);
signals:
    // A paste or drop was refused for its length (see kMaxPastedCharacters).
    void paste_refused();

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

}  // namespace dovu::ui
