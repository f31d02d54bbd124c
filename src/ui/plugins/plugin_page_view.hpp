#pragma once
// The plug-in section of the settings page: the page error line, the
// installing line, the empty text and one row per installed plug-in with its
// status, buttons, load error and commands. It draws the `PluginManager` and
// hands every click to it.

#include <QWidget>

#include <string>

class QLabel;
class QVBoxLayout;

namespace dovu::ui {

class FailureText;
class PluginManager;

class PluginPageView : public QWidget {
    Q_OBJECT
public:
    explicit PluginPageView(PluginManager* manager, QWidget* parent = nullptr);
    // Draws the manager's state again; the rows are made again only when
    // what they show changed.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild_rows();

    PluginManager* manager_;
    FailureText* error_ = nullptr;
    QLabel* installing_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
    std::string rows_key_;
};

}  // namespace dovu::ui
