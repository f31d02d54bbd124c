#pragma once
// The members page: its title (with "back-sharing" for the own profile), its
// message line, and either the member list ("share-members-list") or the
// member editor. Shown in the sidebar's Admin tab and, for the guest's own
// profile, in the centre column; both draw the same MembersModel.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "records/sharing_records.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace dovu::ui {

class SharingModel;

class MembersPanel final : public QWidget {
    Q_OBJECT
public:
    // `compact`: the sidebar's narrow column.
    MembersPanel(SharingModel& model, bool compact, QWidget* parent = nullptr);
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_list();
    void refresh_editor();
    // The focus that was in this panel stays in it: into the editor when it
    // opens, back on the member's row when it closes, and inside it when a
    // refresh disabled or hid its control (never to the window's next Tab
    // stop, a sidebar tab). `edited_before`: the member whose editor was shown.
    void keep_focus(const QString& edited_before);

    SharingModel& model_;
    QLabel* title_ = nullptr;
    QPushButton* back_sharing_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* list_ = nullptr;
    // The element id of the member whose editor is shown, else empty.
    QString edited_;
    bool compact_ = false;
    QVBoxLayout* list_rows_ = nullptr;
    std::optional<std::vector<Member>> shown_members_;
    QWidget* editor_ = nullptr;
    QLabel* name_label_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* handle_label_ = nullptr;
    QLineEdit* handle_ = nullptr;
    QScrollArea* devices_ = nullptr;
    QVBoxLayout* device_rows_ = nullptr;
    std::optional<std::vector<Device>> shown_devices_;
    std::int64_t devices_drawn_at_ = 0;
    QCheckBox* read_ = nullptr;
    QCheckBox* create_ = nullptr;
    QCheckBox* edit_ = nullptr;
    QCheckBox* delete_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* ban_ = nullptr;
    QToolButton* link_ = nullptr;
    std::optional<std::vector<Member>> shown_targets_;
    QPushButton* back_list_ = nullptr;
};

}  // namespace dovu::ui
