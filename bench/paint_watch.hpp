#pragma once
// Waits for the first frame an editor view paints of a block's text: the
// first Paint of a widget below `root` inside a QTextEdit, after arming.
// Installed as the application's event filter.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTextEdit>
#include <QWidget>

#include <chrono>
#include <cstdlib>

#include "bench_support.hpp"

namespace dovu::bench {

class PaintWatch : public QObject {
public:
    void arm(QWidget* root) {
        root_ = root;
        painted_ = false;
    }
    bool wait(std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (!painted_) {
            if (timer.elapsed() > limit.count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }
    SteadyClock::time_point when() const { return when_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && root_ != nullptr && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget != root_ && root_->isAncestorOf(widget) &&
                qobject_cast<QTextEdit*>(widget->parentWidget()) != nullptr) {
                painted_ = true;
                when_ = SteadyClock::now();
            }
        }
        return false;
    }

private:
    QWidget* root_ = nullptr;
    bool painted_ = false;
    SteadyClock::time_point when_;
};

// The application of a benchmark drawn offscreen (unless QT_QPA_PLATFORM
// names another platform), given only the program's name.
class OffscreenApp {
public:
    explicit OffscreenApp(char* name) : argv_{name, nullptr}, app_((set_platform(), argc_), argv_) {}

private:
    static void set_platform() {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int argc_ = 1;
    char* argv_[2];
    QApplication app_;
};

inline double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace dovu::bench
