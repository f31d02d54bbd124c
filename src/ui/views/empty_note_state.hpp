#pragma once
// The centre column's state while no note is open.

#include <QWidget>

class QLabel;

namespace dovu::ui {

// "Open a linked note" with its hint below, centred.
class EmptyNoteState final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyNoteState(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace dovu::ui
