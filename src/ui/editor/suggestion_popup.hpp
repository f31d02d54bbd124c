#pragma once
// The #tag / @mention list beside the caret ("quick-input"): one row per
// candidate, the selected one highlighted; pressing a row accepts it.

#include <QAbstractButton>
#include <QFrame>

#include <functional>
#include <vector>

#include "suggestions/suggestions.hpp"

namespace dovu::ui {

class SuggestionRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SuggestionRow(QWidget* parent);
    void set_item(std::size_t index, const QString& label, bool selected);
    QSize sizeHint() const override { return {192, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

class SuggestionPopup final : public QFrame {
    Q_OBJECT
public:
    // `accept` is called with the index of a pressed row.
    SuggestionPopup(std::function<void(std::size_t)> accept, QWidget* parent);
    // Shows the list's rows; answers the popup's size.
    QSize update_list(const SuggestionList& list);
    const std::vector<SuggestionRow*>& rows() const { return rows_; }
    // The most the popup may be wide (its own width otherwise), for a
    // narrow column such as the comments panel; applied by update_list.
    void set_width_limit(int width) { width_limit_ = width; }

private:
    std::function<void(std::size_t)> accept_;
    int width_limit_ = 0;
    std::vector<SuggestionRow*> rows_;
};

}  // namespace dovu::ui
