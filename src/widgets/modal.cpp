#include "widgets/modal.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWindow>

#include <cmath>

#include "widgets/styles.hpp"

namespace vx::widgets {

namespace {

// The dialog's window: its close box is routed to Modal::close.
class ModalWindow final : public QWidget {
public:
    explicit ModalWindow(std::function<void()> on_close_request)
        : QWidget(nullptr, Qt::Dialog), on_close_request_(std::move(on_close_request)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        on_close_request_();
    }

private:
    std::function<void()> on_close_request_;
};

// Mapped on screen, it and every window that contains it.
bool viewable(const QWidget* widget) {
    return widget && widget->isVisible() && !widget->window()->isMinimized();
}

int round_half_even(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

QPoint modal_position(const QRect& parent_on_screen, const QSize& size) {
    const double x = parent_on_screen.x() + (parent_on_screen.width() - size.width()) / 2.0;
    const double y = parent_on_screen.y() + (parent_on_screen.height() - size.height()) / 2.0;
    return {round_half_even(x), round_half_even(y)};
}

QString position_text(const QPoint& position) {
    return QStringLiteral("+%1+%2").arg(position.x()).arg(position.y());
}

namespace {

// A window of its own, kept hidden while it is built: transient only for a
// parent that is on screen, with the title when there is one.
QWidget* create_window(Modal& modal, QWidget* parent, const std::optional<QString>& title) {
    auto* window = new ModalWindow([&modal] { modal.close(); });
    window->setObjectName(QStringLiteral("modal"));
    window->hide();

    if (viewable(parent)) {
        window->winId();
        if (QWindow* handle = window->windowHandle(); handle && parent->window()->windowHandle())
            handle->setTransientParent(parent->window()->windowHandle());
    }
    if (title && !title->isEmpty()) window->setWindowTitle(*title);
    return window;
}

// One column; the body takes the extra height, the buttons none.
QGridLayout* column_grid(QWidget* window) {
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);
    return grid;
}

// The body: the text wrapped to the dialog's width less its padding.
QFrame* text_body(QWidget* window, const QString& text, int dialog_width) {
    auto* body = new QFrame(window);
    body->setObjectName(QStringLiteral("body"));
    apply_white_frame_style(body);
    auto* body_grid = new QGridLayout(body);
    body_grid->setContentsMargins(25, 10, 25, 10);
    auto* label = new QLabel(text, body);
    label->setObjectName(QStringLiteral("text"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    apply_white_frame_style(label);
    const int wrap = std::max(1, dialog_width - MODAL_TEXT_MARGIN);
    const QRect laid_out =
        label->fontMetrics().boundingRect(QRect(0, 0, wrap, 1 << 20), Qt::TextWordWrap, text);
    label->setMinimumWidth(std::min(wrap, laid_out.width()));
    label->setMaximumWidth(wrap);
    body_grid->addWidget(label, 0, 0);
    return body;
}

// The buttons, in a box for the bottom right. `initial_focus` becomes the
// default action's button when there is one.
QFrame* button_box(Modal& modal, QWidget* window, const std::vector<Action>& actions,
                   QWidget*& initial_focus) {
    auto* box = new QFrame(window);
    box->setObjectName(QStringLiteral("buttons"));
    auto* box_grid = new QGridLayout(box);
    box_grid->setContentsMargins(10, 10, 10, 10);
    box_grid->setHorizontalSpacing(10);  // 5 on either side of each button
    for (size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        auto* button = new QPushButton(action.text, box);
        button->setObjectName(QStringLiteral("action%1").arg(i));
        button->setAutoDefault(false);  // Return is handled by the dialog's own keys
        auto command = action.command;
        QObject::connect(button, &QPushButton::clicked, window, [&modal, command] {
            if (command) command(modal);
        });
        box_grid->addWidget(button, 0, static_cast<int>(i), Qt::AlignRight);
        if (action.is_default) initial_focus = button;
    }
    return box;
}

// Return and Enter press the focused action, Escape closes (the close box
// goes through closeEvent).
void add_keys(Modal& modal, QWidget* window) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        QObject::connect(shortcut, &QShortcut::activated, window, [&modal] { modal.run_focused_action(); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, [&modal] { modal.close(); });
}

// At most `size`, not resizable: its natural size within that bound, centred
// on the parent (only the position is set).
void fix_size_and_place(QWidget* window, const QWidget* parent, const QSize& size) {
    window->setMaximumSize(size);
    window->setFixedSize(window->sizeHint().boundedTo(size));
    if (parent) {
        const QRect area(parent->mapToGlobal(QPoint(0, 0)), parent->size());
        window->move(modal_position(area, size));
    }
}

}  // namespace

Modal::Modal(QWidget* parent, ModalOptions options) : parent_(parent) {
    if (!options.size.isValid()) options.size = ModalOptions{}.size;
    QWidget* window = create_window(*this, parent, options.title);
    window_ = window;

    QGridLayout* grid = column_grid(window);
    grid->addWidget(text_body(window, options.text, options.size.width()), 0, 0);
    QWidget* initial_focus = window;
    QFrame* buttons = button_box(*this, window, options.actions, initial_focus);
    grid->addWidget(buttons, 1, 0, Qt::AlignRight | Qt::AlignBottom);
    add_keys(*this, window);

    fix_size_and_place(window, parent, options.size);
    if (options.icon) set_icon(window, *options.icon);

    // Show, focus, confine the input, and wait until the dialog is closed.
    window->setWindowModality(Qt::ApplicationModal);
    QEventLoop wait;
    QObject::connect(window, &QObject::destroyed, &wait, &QEventLoop::quit);
    window->show();
    initial_focus->setFocus(Qt::OtherFocusReason);
    window->activateWindow();
    if (window_) wait.exec();
}

Modal::~Modal() { delete window_.data(); }

void Modal::run_focused_action() {
    if (!window_) return;
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (focused && focused->window() == window_ && focused->objectName().contains(QLatin1String("action")))
        focused->click();
}

void Modal::hide() {
    if (!window_) return;
    window_->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Modal::close() {
    if (!window_) return;
    if (parent_) {
        parent_->window()->activateWindow();
        parent_->setFocus(Qt::OtherFocusReason);
    }
    QWidget* window = window_;
    window_ = nullptr;
    window->hide();
    // Deleted once the current event (perhaps this very button's click) is done.
    window->deleteLater();
}

}  // namespace vx::widgets
