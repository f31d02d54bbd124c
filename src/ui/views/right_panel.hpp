#pragma once
// The right panel beside a note in an editor: the tab bar ("ui.outline";
// the comments tab joins it with the comments) and the outline of the
// note's headings, one row per heading ("heading:<block id>"), whose click
// moves the editor to that heading.

#include <QWidget>

#include <functional>
#include <vector>

#include "ui/panels/outline.hpp"

class QScrollArea;
class QVBoxLayout;

namespace dovu::ui {

class RightPanel final : public QWidget {
    Q_OBJECT
public:
    explicit RightPanel(QWidget* parent = nullptr);
    void set_jump_handler(std::function<void(editor::BlockId)> jump) { jump_ = std::move(jump); }
    // The rows of the current editor's outline; none shows "ui.no_headings_yet".
    void show_outline(const std::vector<OutlineRow>& rows);
    int outline_builds() const { return builds_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void build_tabs();
    std::function<void(editor::BlockId)> jump_;
    std::vector<OutlineRow> rows_;
    bool built_ = false;
    int builds_ = 0;
    QScrollArea* outline_ = nullptr;
    QWidget* tabs_ = nullptr;
};

}  // namespace dovu::ui
