#pragma once
// The picture of an image block: "image-frame", drawn at the block's display
// size from an attachment decoded in the background (480 × 280 until then),
// and resized by four edge handles while the editor is editable. Inside it
// "open-image" covers the whole frame and opens the file in the system's
// viewer on a click; it holds "image-content", the picture itself (or the
// fallback text). The handles lie above "open-image", so pressing one never
// opens the image. The frame knows nothing of the editor's rules: a resize
// reports its pointer positions to the view, which keeps the one resize in
// progress.

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "editor/block_input.hpp"
#include "editor/images/images.hpp"
#include "jobs/background_jobs.hpp"

namespace dovu::ui {

class EditorView;
class ImageFrame;

// One of the four grips on the frame's edges.
class ImageResizeHandle final : public QWidget {
public:
    ImageResizeHandle(ImageFrame& frame, editor::ResizeSide side);
    editor::ResizeSide side() const { return side_; }
    // Places the handle on its edge of a frame of that size.
    void place(QSize frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ImageFrame& frame_;
    editor::ResizeSide side_;
    // Where the left button went down, and whether the pointer has since
    // moved far enough for a drag (the platform's drag distance): a press
    // and release without a drag changes nothing.
    QPointF press_;
    bool dragging_ = false;
};

// "image-content": the picture, or the fallback text when it cannot be shown.
class ImageContent final : public QWidget {
public:
    ImageContent(ImageFrame& frame, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImageFrame& frame_;
};

// "open-image": a click on it opens the image in the system's viewer.
class OpenImageArea final : public QWidget {
public:
    OpenImageArea(ImageFrame& frame, QWidget* parent);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ImageFrame& frame_;
};

class ImageFrame final : public QWidget {
public:
    ImageFrame(EditorView& view, editor::BlockId id, QWidget* parent);

    editor::BlockId id() const { return id_; }
    EditorView& view() const { return view_; }
    // Shows the file at `path`; a new path decodes again, and a decode still
    // running for the old one is dropped when it ends.
    void show_file(const std::filesystem::path& path);
    // The picture's size once decoded; none before (or when it failed).
    std::optional<std::pair<int, int>> natural_size() const { return natural_; }
    bool failed() const { return failed_; }
    const QImage& picture() const { return picture_; }
    // Opens the shown file in the system's viewer in the background; a
    // failure becomes the editor's image error line.
    void open_file();
    // Drops the results of the decode and the open still running: the frame
    // no longer belongs to the editor shown.
    void drop_results();
    void set_editable(bool editable);
    // The width of the box the frame is centred in (the most a resize may
    // make it), as laid out at the last render.
    void set_row_width(int width) { row_width_ = width; }
    int row_width() const { return row_width_; }
    // The grips show while the pointer is over the frame.
    bool hovered() const { return hovered_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    EditorView& view_;
    editor::BlockId id_;
    std::filesystem::path path_;
    QImage picture_;
    std::optional<std::pair<int, int>> natural_;
    bool failed_ = false;
    bool hovered_ = false;
    int row_width_ = 0;
    OpenImageArea* open_area_ = nullptr;
    ImageContent* content_ = nullptr;
    std::array<ImageResizeHandle*, 4> handles_{};
    jobs::JobSlot decode_;
    jobs::JobSlot open_;
};

}  // namespace dovu::ui
