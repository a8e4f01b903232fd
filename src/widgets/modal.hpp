// A modal dialog with wrapped text and a row of action buttons. Building it
// shows it and waits: the constructor returns only once the dialog closed.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "widgets/icon.hpp"

class QEventLoop;
class QWidget;

namespace vx::widgets {

class Modal;

// One button: its caption, what pressing it does (the command decides for
// itself whether to close the dialog), and whether it takes the focus.
struct Action {
    QString text;
    std::function<void(Modal&)> command;
    bool is_default = false;
};

struct ModalOptions {
    std::optional<QString> title;
    QString text;
    std::vector<Action> actions;
    std::optional<IconPair> icon;
    QSize size{400, 200};  // the dialog's maximum size
};

// Room the body's padding takes from the text's width (25 on either side).
inline constexpr int MODAL_TEXT_MARGIN = 50;

// Top-left corner that centres a dialog of `size` on the parent's area on
// screen; an exact half goes to the even neighbour.
QPoint modal_position(const QRect& parent_on_screen, const QSize& size);
// The position as window-system geometry text, "+x+y" ("+-3+10" when negative).
QString position_text(const QPoint& position);

class Modal final {
public:
    // Shows the dialog over `parent`, confines the application's input to it
    // and returns once it has been closed.
    explicit Modal(QWidget* parent, ModalOptions options = {});
    ~Modal();
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;

    // Presses the focused button when it is one of the action buttons (Return).
    void run_focused_action();
    // Takes the dialog off the screen at once; it stays alive and modal.
    void hide();
    // Gives the focus back to the parent and destroys the dialog.
    void close();

    QWidget* parent() const { return parent_; }
    // The dialog's window while it exists, for callers and tests.
    QWidget* window() const { return window_; }

private:
    QPointer<QWidget> parent_;
    QPointer<QWidget> window_;
};

}  // namespace vx::widgets
