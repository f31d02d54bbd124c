#pragma once
// A small AT-SPI client, as a screen reader is one: it reads the
// accessibility trees that running programs publish on the session's AT-SPI
// bus, and finds a control by its role and name with its place on the
// screen, so a test can click there with real pointer events.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dovu::testing {

struct AccessibleNode {
    QString service;
    QString path;
    QString role;  // the role's name, e.g. "push button", "label", "check box", "text"
    QString name;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
    bool showing = false;
    bool checked = false;
    bool enabled = false;  // neither greyed out nor insensitive
    bool focused = false;  // holds the keyboard focus of an active window
    bool active = false;   // a window that is the active one
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

class AtSpiClient {
public:
    // Connects to the AT-SPI bus of the D-Bus session in the environment.
    // On a loaded machine the bus may take a while to answer: asked again
    // for up to 20 s.
    bool connect() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            QDBusMessage ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
            // A connection of its own each time: a failed first connection
            // to the session bus would otherwise be kept for good.
            const QString session_name = QStringLiteral("dovu-test-session-%1").arg(attempt);
            QDBusConnection session = QDBusConnection::connectToBus(QDBusConnection::SessionBus, session_name);
            QDBusMessage reply = session.call(ask, QDBus::Block, 3000);
            QDBusConnection::disconnectFromBus(session_name);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                last_error_ = (reply.errorName() + ": " + reply.errorMessage()).toStdString();
                continue;
            }
            const QString name = QStringLiteral("dovu-test-atspi-%1").arg(attempt);
            bus_ = QDBusConnection::connectToBus(reply.arguments().first().toString(), name);
            if (bus_.isConnected()) return true;
            last_error_ = (bus_.lastError().name() + ": " + bus_.lastError().message()).toStdString();
            QDBusConnection::disconnectFromBus(name);
        }
        return false;
    }
    // Why the last connect() failed.
    const std::string& last_error() const { return last_error_; }

    // The bus name of the application of that process, once it is there.
    std::optional<QString> application_of(qint64 pid) {
        for (const auto& [service, path] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
            QDBusReply<uint> owner = bus_.interface()->servicePid(service);
            if (owner.isValid() && static_cast<qint64>(owner.value()) == pid) return service;
        }
        return std::nullopt;
    }

    // The applications the registry lists, with their processes (for
    // failure messages).
    std::string registered() {
        std::string out;
        for (const auto& [service, path] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
            QDBusReply<uint> owner = bus_.interface()->servicePid(service);
            out += " " + service.toStdString() + "(" + (owner.isValid() ? std::to_string(owner.value()) : "gone") + ")";
        }
        return out.empty() ? " none" : out;
    }

    // The application's windows (its main window, a prompt, a picker), shown
    // or not, without what they hold.
    std::vector<AccessibleNode> windows(const QString& service) {
        std::vector<AccessibleNode> out;
        for (const auto& [child_service, child_path] : children(service, "/org/a11y/atspi/accessible/root"))
            out.push_back(describe(child_service, child_path));
        return out;
    }

    // Every showing node of the application's tree, in tree order.
    std::vector<AccessibleNode> nodes(const QString& service) {
        std::vector<AccessibleNode> out;
        walk(service, "/org/a11y/atspi/accessible/root", out, 0);
        return out;
    }

    std::optional<AccessibleNode> find(const QString& service, const QString& role, const QString& name) {
        for (AccessibleNode& node : nodes(service)) {
            if (node.showing && node.width > 0 && node.role == role && node.name == name) return node;
        }
        return std::nullopt;
    }
    std::optional<AccessibleNode> find_if(const QString& service, const std::function<bool(const AccessibleNode&)>& match) {
        for (AccessibleNode& node : nodes(service)) {
            if (node.showing && node.width > 0 && match(node)) return node;
        }
        return std::nullopt;
    }

    // The text an input holds.
    QString text_of(const AccessibleNode& node) {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, "org.a11y.atspi.Text", "GetText");
        call << 0 << -1;
        QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().toString();
    }

    // Where an input's caret stands, as a character offset.
    std::optional<int> caret_of(const AccessibleNode& node) {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, "org.freedesktop.DBus.Properties", "Get");
        call << QString("org.a11y.atspi.Text") << QString("CaretOffset");
        QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().first().value<QDBusVariant>().variant().toInt();
    }
    // The first selection of an input's text, as character offsets
    // (nothing selected: start equals end).
    std::optional<std::pair<int, int>> selection_of(const AccessibleNode& node) {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, "org.a11y.atspi.Text", "GetSelection");
        call << 0;
        QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return std::nullopt;
        return std::pair{reply.arguments()[0].toInt(), reply.arguments()[1].toInt()};
    }

private:
    std::vector<std::pair<QString, QString>> children(const QString& service, const QString& path) {
        std::vector<std::pair<QString, QString>> out;
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.a11y.atspi.Accessible", "GetChildren");
        QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString child_service;
            QDBusObjectPath child_path;
            arg.beginStructure();
            arg >> child_service >> child_path;
            arg.endStructure();
            out.emplace_back(child_service, child_path.path());
        }
        arg.endArray();
        return out;
    }

    QString property(const QString& service, const QString& path, const char* name) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        call << QString("org.a11y.atspi.Accessible") << QString(name);
        QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    void walk(const QString& service, const QString& path, std::vector<AccessibleNode>& out, int depth) {
        if (depth > 40) return;
        AccessibleNode node = describe(service, path);
        const bool descend = depth == 0 || node.showing;
        out.push_back(node);
        if (!descend) return;
        for (const auto& [child_service, child_path] : children(service, path)) walk(child_service, child_path, out, depth + 1);
    }

    AccessibleNode describe(const QString& service, const QString& path) {
        AccessibleNode node;
        node.service = service;
        node.path = path;
        node.name = property(service, path, "Name");
        QDBusMessage role = QDBusMessage::createMethodCall(service, path, "org.a11y.atspi.Accessible", "GetRoleName");
        QDBusMessage role_reply = bus_.call(role, QDBus::Block, 3000);
        if (role_reply.type() == QDBusMessage::ReplyMessage && !role_reply.arguments().isEmpty())
            node.role = role_reply.arguments().first().toString();
        QDBusMessage state = QDBusMessage::createMethodCall(service, path, "org.a11y.atspi.Accessible", "GetState");
        QDBusMessage state_reply = bus_.call(state, QDBus::Block, 3000);
        if (state_reply.type() == QDBusMessage::ReplyMessage && !state_reply.arguments().isEmpty()) {
            const QDBusArgument arg = state_reply.arguments().first().value<QDBusArgument>();
            std::vector<uint> words;
            arg.beginArray();
            while (!arg.atEnd()) {
                uint w = 0;
                arg >> w;
                words.push_back(w);
            }
            arg.endArray();
            // AT-SPI states: ACTIVE 1, CHECKED 4, ENABLED 8, FOCUSED 12,
            // SENSITIVE 24, SHOWING 25.
            if (!words.empty()) {
                node.active = (words[0] >> 1) & 1u;
                node.checked = (words[0] >> 4) & 1u;
                node.focused = (words[0] >> 12) & 1u;
                node.enabled = ((words[0] >> 8) & 1u) && ((words[0] >> 24) & 1u);
                node.showing = (words[0] >> 25) & 1u;
            }
        }
        QDBusMessage extents = QDBusMessage::createMethodCall(service, path, "org.a11y.atspi.Component", "GetExtents");
        extents << uint(0);  // screen coordinates
        QDBusMessage extents_reply = bus_.call(extents, QDBus::Block, 3000);
        if (extents_reply.type() == QDBusMessage::ReplyMessage && !extents_reply.arguments().isEmpty()) {
            const QDBusArgument arg = extents_reply.arguments().first().value<QDBusArgument>();
            arg.beginStructure();
            arg >> node.x >> node.y >> node.width >> node.height;
            arg.endStructure();
        }
        return node;
    }

    QDBusConnection bus_{QString()};
    std::string last_error_;
};

}  // namespace dovu::testing
