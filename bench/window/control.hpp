#pragma once
// The line channel through which the window benchmark sets up a program it
// drives (where a control stands, where the caret goes): one command per
// line on standard input, one answer per line on standard output. Nothing
// timed passes through it; the timed input comes from the X server.

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>

#include <unistd.h>

#include <functional>
#include <string>

namespace dovu::bench {

class ControlChannel final : public QObject {
public:
    explicit ControlChannel(std::function<std::string(const std::string&)> answer)
        : answer_(std::move(answer)), notifier_(0, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
    }

    static void say(const std::string& line) {
        const std::string out = line + "\n";
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(1, out.data() + done, out.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    void read() {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            // The benchmark is gone: so is this program.
            notifier_.setEnabled(false);
            std::_Exit(0);
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            say(answer_(line));
        }
    }

    std::function<std::string(const std::string&)> answer_;
    QSocketNotifier notifier_;
    std::string pending_;
};

// "x y width height" of the first shown widget below `root` with that
// object name, in screen coordinates; "none" without one.
inline std::string where(QWidget* root, const QString& name) {
    for (QWidget* widget : root->findChildren<QWidget*>(name)) {
        if (!widget->isVisible()) continue;
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        return std::to_string(at.x()) + " " + std::to_string(at.y()) + " " + std::to_string(widget->width()) + " " +
               std::to_string(widget->height());
    }
    return "none";
}

}  // namespace dovu::bench
