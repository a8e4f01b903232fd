// Shared pieces of the window tests: an in-memory credential store and a
// main frame built on a throw-away settings file.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>

#include "gui/credential_store.hpp"
#include "gui/vxtools.hpp"

namespace vx::test {

class FakeStore final : public gui::CredentialStore {
public:
    std::optional<QString> held;
    bool usable = true;
    int writes = 0;

    std::optional<QString> read() override { return usable ? held : std::nullopt; }
    bool write(const QString& password) override {
        if (!usable) return false;
        held = password;
        ++writes;
        return true;
    }
};

// A top-level window with the main frame in it, as the program builds it.
struct Window {
    QPointer<QWidget> root;
    gui::VXTools* frame = nullptr;

    Window(const QString& config_file, std::shared_ptr<FakeStore> store,
           std::function<gui::OsInfo()> os = [] { return gui::OsInfo{"Linux", "6.1.0"}; })
        : root(new QWidget) {
        root->setWindowTitle(QStringLiteral("VXTools"));
        gui::VXTools::Services services;
        services.config_file = config_file;
        services.credentials = std::move(store);
        services.os = std::move(os);
        frame = new gui::VXTools(root, services);
    }
    ~Window() { delete root.data(); }

    // Runs the pending deletions, so a destroyed window is gone.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

}  // namespace vx::test
