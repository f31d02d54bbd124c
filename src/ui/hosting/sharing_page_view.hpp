#pragma once
// The sharing page of the centre column: the hosting block, the joined
// share's block, the setup buttons, the host or join form with the recent
// connections and a refused join's membership, or, while the members page is
// open, that page instead. It draws the SharingModel and hands every click
// and keystroke to it; it decides nothing.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "records/sharing_records.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dovu::ui {

class MembersPanel;
class SharingModel;

class SharingPageView final : public QWidget {
    Q_OBJECT
public:
    SharingPageView(SharingModel& model, QWidget* parent = nullptr);
    // Draws the model's state again.
    void refresh();
    // Where the page asks, at each drawing, whether the joined share's sync
    // is paused (the line that says so), which the guest block then shows
    // in place of "connected".
    void set_paused_sync_line(std::function<std::optional<std::string>()> line) { paused_sync_line_ = std::move(line); }

protected:
    void changeEvent(QEvent* event) override;

private:
    // The page's pieces from top to bottom, each added to `page` in this
    // order (the order of creation is the Tab order).
    void add_title_row(QVBoxLayout* page);
    void add_host_block(QVBoxLayout* page);
    void add_guest_block(QVBoxLayout* page);
    void add_setup_row(QVBoxLayout* page);
    void add_setup_form(QVBoxLayout* page);
    void refresh_form();
    void refresh_history();
    void refresh_membership();
    // The focus that was on this page and that a refresh took away (its
    // control disabled or hidden) goes back into the page, never to the
    // window's next Tab stop (the bell or a sidebar tab).
    void keep_focus_in_page();

    SharingModel& model_;
    std::function<std::optional<std::string>()> paused_sync_line_;
    MembersPanel* members_ = nullptr;
    QWidget* page_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* close_ = nullptr;

    QWidget* host_block_ = nullptr;
    QLabel* host_title_ = nullptr;
    QLabel* host_path_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* renew_ = nullptr;
    QPushButton* stop_ = nullptr;

    QWidget* guest_block_ = nullptr;
    QLabel* guest_title_ = nullptr;
    QLabel* guest_paused_ = nullptr;  // the paused sync, while it is
    QLabel* guest_endpoint_ = nullptr;
    QLabel* guest_folder_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QPushButton* profile_ = nullptr;

    QWidget* setup_row_ = nullptr;
    QPushButton* setup_host_ = nullptr;
    QPushButton* setup_join_ = nullptr;

    QWidget* form_ = nullptr;
    QWidget* history_ = nullptr;
    QVBoxLayout* history_rows_ = nullptr;
    std::string history_key_;
    QLineEdit* invitation_ = nullptr;
    QWidget* folder_row_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLineEdit* share_name_ = nullptr;
    QPushButton* network_ = nullptr;
    QWidget* network_row_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* membership_ = nullptr;
    QVBoxLayout* membership_lines_ = nullptr;
    std::optional<Member> shown_membership_;
    bool membership_built_ = false;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace dovu::ui
