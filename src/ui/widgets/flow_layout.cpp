#include "ui/widgets/flow_layout.hpp"

#include <QWidget>

#include <algorithm>

namespace dovu::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

void FlowLayout::set_balanced(bool balanced) {
    if (balanced_ == balanced) return;
    balanced_ = balanced;
    invalidate();
}

std::vector<int> FlowLayout::line_counts(int width) const {
    std::vector<int> widths;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) widths.push_back(std::min(item->sizeHint().width(), width));
    const int n = static_cast<int>(widths.size());
    // Whether the items, `per` on each line but the last ones (one fewer
    // there), fit `lines` lines.
    const auto share = [&](int lines) {
        std::vector<int> counts;
        const int base = n / lines;
        const int fuller = n % lines;
        for (int i = 0; i < lines; ++i) counts.push_back(base + (i < fuller ? 1 : 0));
        return counts;
    };
    const auto fits = [&](const std::vector<int>& counts) {
        int at = 0;
        for (const int count : counts) {
            int used = 0;
            for (int i = 0; i < count; ++i) used += widths[static_cast<std::size_t>(at + i)] + (i > 0 ? spacing_ : 0);
            if (count > 1 && used > width) return false;
            at += count;
        }
        return true;
    };
    // Greedy lines, each filled while the next item fits.
    std::vector<int> greedy;
    int used = 0;
    for (const int w : widths) {
        if (!greedy.empty() && used + spacing_ + w <= width) {
            ++greedy.back();
            used += spacing_ + w;
        } else {
            greedy.push_back(1);
            used = w;
        }
    }
    if (!balanced_ || greedy.size() <= 1) return greedy;
    for (int lines = static_cast<int>(greedy.size()); lines < n; ++lines) {
        std::vector<int> counts = share(lines);
        if (fits(counts)) return counts;
    }
    return std::vector<int>(static_cast<std::size_t>(n), 1);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    bool first = true;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (first ? 0 : spacing_);
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item.
    QSize size;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const std::vector<int> counts = line_counts(area.width());
    int y = area.y();
    int line_height = 0;
    std::size_t line = 0;
    int on_line = 0;
    int x = area.x();
    // The items of the current line, to centre them on it.
    QList<QLayoutItem*> items;
    auto finish_line = [&] {
        if (apply) {
            for (QLayoutItem* item : items) {
                QRect g = item->geometry();
                g.moveTop(y + (line_height - g.height()) / 2);
                item->setGeometry(g);
            }
        }
        items.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        if (line < counts.size() && on_line == counts[line]) {
            finish_line();
            ++line;
            on_line = 0;
            x = area.x();
            y += line_height + spacing_;
            line_height = 0;
        }
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), area.width());
        if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        items.append(item);
        ++on_line;
        x += width + spacing_;
        line_height = std::max(line_height, hint.height());
    }
    finish_line();
    const QMargins m = contentsMargins();
    return y + line_height - rect.y() + m.bottom();
}

}  // namespace dovu::ui
