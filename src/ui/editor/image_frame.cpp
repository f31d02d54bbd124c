#include "ui/editor/image_frame.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

using editor::ResizeSide;

namespace {

constexpr int kHandleThickness = 12;
constexpr int kHandleLength = 42;
// Pictures are kept no larger than a frame can be shown (the widest row, the
// highest resize), whatever the file's own size.
constexpr QSize kDecodeBound{2400, 2400};

bool horizontal(ResizeSide side) { return side == ResizeSide::Left || side == ResizeSide::Right; }

}  // namespace

// ---- ImageResizeHandle -------------------------------------------------------------------------------

ImageResizeHandle::ImageResizeHandle(ImageFrame& frame, ResizeSide side) : QWidget(&frame), frame_(frame), side_(side) {
    static constexpr const char* names[] = {"resize-image-left", "resize-image-right", "resize-image-top",
                                            "resize-image-bottom"};
    setObjectName(QString::fromLatin1(names[static_cast<int>(side)]));
    setCursor(horizontal(side) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    set_accessible_role(this, QAccessible::Grip);
    setAccessibleName(to_qstring(translate("images.resize_image")));
}

void ImageResizeHandle::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) setAccessibleName(to_qstring(translate("images.resize_image")));
}

void ImageResizeHandle::place(QSize frame) {
    const int w = horizontal(side_) ? kHandleThickness : kHandleLength;
    const int h = horizontal(side_) ? kHandleLength : kHandleThickness;
    int x = frame.width() / 2 - kHandleLength / 2;
    int y = frame.height() / 2 - kHandleLength / 2;
    switch (side_) {
        case ResizeSide::Left: x = 0; break;
        case ResizeSide::Right: x = frame.width() - w; break;
        case ResizeSide::Top: y = 0; break;
        case ResizeSide::Bottom: y = frame.height() - h; break;
    }
    setGeometry(x, y, w, h);
}

void ImageResizeHandle::paintEvent(QPaintEvent*) {
    if (!frame_.hovered()) return;
    const ThemePalette& colors = applied_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QSizeF grip = horizontal(side_) ? QSizeF(4, 26) : QSizeF(26, 4);
    const QRectF bar(QPointF((width() - grip.width()) / 2, (height() - grip.height()) / 2), grip);
    painter.setPen(QPen(to_qcolor(colors.line), 1));
    painter.setBrush(to_qcolor(colors.background));
    painter.drawRoundedRect(bar, 2, 2);
}

void ImageResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    press_ = event->globalPosition();
    dragging_ = false;
    frame_.view().start_image_resize(frame_.id(), side_, press_, frame_.size(), frame_.row_width());
}

void ImageResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!event->buttons().testFlag(Qt::LeftButton)) return;
    // The press becomes a drag once the pointer has moved the platform's
    // drag distance; from then on every move shows the new size.
    if (!dragging_) {
        if ((event->globalPosition() - press_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
    }
    frame_.view().update_image_resize(event->globalPosition());
}

void ImageResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    // The press grabbed the pointer: the release ends the resize wherever
    // it happens.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    frame_.view().finish_image_resize(event->globalPosition());
}

// ---- ImageContent, OpenImageArea -----------------------------------------------------------------

ImageContent::ImageContent(ImageFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
    setObjectName(QString::fromStdString(editor::image_element_id("image-content", frame.id())));
    // Clicks go to "open-image" around it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void ImageContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ThemePalette& colors = applied_theme_palette();
    if (!frame_.picture().isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(rect(), frame_.picture());
        return;
    }
    painter.fillRect(rect(), to_qcolor(colors.surface));
    if (frame_.failed()) {
        QFont font = painter.font();
        font.setPixelSize(14);  // 0.875 rem
        painter.setFont(font);
        painter.setPen(to_qcolor(applied_theme_inks().muted));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         to_qstring(translate("images.could_not_display_the_image")));
    }
}

OpenImageArea::OpenImageArea(ImageFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
    setObjectName(QString::fromStdString(editor::image_element_id("open-image", frame.id())));
    set_accessible_role(this, QAccessible::Button);
    setAccessibleName(to_qstring(translate("images.open_image")));
    setToolTip(to_qstring(translate("images.open_image")));
    setCursor(Qt::PointingHandCursor);
}

void OpenImageArea::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    setAccessibleName(to_qstring(translate("images.open_image")));
    setToolTip(accessibleName());
}

void OpenImageArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    event->accept();
    frame_.open_file();
}

// ---- ImageFrame -----------------------------------------------------------------------------------

ImageFrame::ImageFrame(EditorView& view, editor::BlockId id, QWidget* parent)
    : QWidget(parent), view_(view), id_(id) {
    setObjectName(QString::fromStdString(editor::image_element_id("image-frame", id)));
    setAttribute(Qt::WA_Hover, true);
    open_area_ = new OpenImageArea(*this, this);
    content_ = new ImageContent(*this, open_area_);
    // Created after "open-image", the handles lie above it.
    for (int side = 0; side < 4; ++side) handles_[side] = new ImageResizeHandle(*this, static_cast<ResizeSide>(side));
}

void ImageFrame::show_file(const std::filesystem::path& path) {
    if (path == path_) return;
    path_ = path;
    picture_ = QImage();
    natural_.reset();
    failed_ = false;
    QPointer<ImageFrame> self(this);
    view_.jobs().run<Result<DecodedImage>>(
        decode_, [path] { return decode_image_file(path, kDecodeBound); },
        [self](Result<DecodedImage> decoded) {
            if (!self) return;
            if (decoded) {
                self->picture_ = std::move(decoded->picture);
                self->natural_ = std::pair{decoded->natural.width(), decoded->natural.height()};
            } else {
                self->failed_ = true;
            }
            self->content_->update();
            // The frame takes the picture's size.
            self->view_.schedule_render();
        });
}

void ImageFrame::set_editable(bool editable) {
    for (ImageResizeHandle* handle : handles_) handle->setVisible(editable);
}

void ImageFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    open_area_->setGeometry(rect());
    content_->setGeometry(open_area_->rect());
    for (ImageResizeHandle* handle : handles_) handle->place(size());
}

void ImageFrame::open_file() {
    // The viewer is only started, never waited on.
    const std::filesystem::path path = path_;
    QPointer<EditorView> view(&view_);
    // Showing another editor drops this slot's result (`drop_results`), so a
    // result that arrives is for the editor shown now.
    view_.jobs().run<Status>(
        open_, [path] { return open_attached_image(path); },
        [view](Status opened) {
            if (!view || opened || view->editor() == nullptr) return;
            view->editor()->image_blocks().set_error(opened.error().one_line());
        });
}

void ImageFrame::drop_results() {
    decode_.invalidate();
    open_.invalidate();
}

void ImageFrame::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    for (ImageResizeHandle* handle : handles_) handle->update();
}

void ImageFrame::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    for (ImageResizeHandle* handle : handles_) handle->update();
}

}  // namespace dovu::ui
