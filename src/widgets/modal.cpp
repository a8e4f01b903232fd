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

Modal::Modal(QWidget* parent, ModalOptions options) : parent_(parent) {
    if (!options.size.isValid()) options.size = ModalOptions{}.size;
    // A window of its own, kept hidden while it is built.
    auto* window = new ModalWindow([this] { close(); });
    window_ = window;
    window->setObjectName(QStringLiteral("modal"));
    window->hide();

    // Transient only for a parent that is on screen.
    if (viewable(parent)) {
        window->winId();
        if (QWindow* handle = window->windowHandle(); handle && parent->window()->windowHandle())
            handle->setTransientParent(parent->window()->windowHandle());
    }
    // The title, when there is one.
    if (options.title && !options.title->isEmpty()) window->setWindowTitle(*options.title);

    // One column; the body takes the extra height, the buttons none.
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);

    // The body: the text wrapped to the dialog's width less its padding.
    auto* body = new QFrame(window);
    body->setObjectName(QStringLiteral("body"));
    apply_white_frame_style(body);
    auto* body_grid = new QGridLayout(body);
    body_grid->setContentsMargins(25, 10, 25, 10);
    auto* label = new QLabel(options.text, body);
    label->setObjectName(QStringLiteral("text"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    apply_white_frame_style(label);
    const int wrap = std::max(1, options.size.width() - MODAL_TEXT_MARGIN);
    const QRect laid_out = label->fontMetrics().boundingRect(QRect(0, 0, wrap, 1 << 20),
                                                             Qt::TextWordWrap, options.text);
    label->setMinimumWidth(std::min(wrap, laid_out.width()));
    label->setMaximumWidth(wrap);
    body_grid->addWidget(label, 0, 0);
    grid->addWidget(body, 0, 0);

    // The buttons, in a box at the bottom right.
    auto* box = new QFrame(window);
    box->setObjectName(QStringLiteral("buttons"));
    auto* box_grid = new QGridLayout(box);
    box_grid->setContentsMargins(10, 10, 10, 10);
    box_grid->setHorizontalSpacing(10);  // 5 on either side of each button
    QWidget* initial_focus = window;
    for (size_t i = 0; i < options.actions.size(); ++i) {
        const Action& action = options.actions[i];
        auto* button = new QPushButton(action.text, box);
        button->setObjectName(QStringLiteral("action%1").arg(i));
        button->setAutoDefault(false);  // Return is handled below, for the whole dialog
        auto command = action.command;
        QObject::connect(button, &QPushButton::clicked, window, [this, command] {
            if (command) command(*this);
        });
        box_grid->addWidget(button, 0, static_cast<int>(i), Qt::AlignRight);
        if (action.is_default) initial_focus = button;
    }
    grid->addWidget(box, 1, 0, Qt::AlignRight | Qt::AlignBottom);

    // Return, Escape (the close box goes through closeEvent).
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        QObject::connect(shortcut, &QShortcut::activated, window, [this] { run_focused_action(); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, [this] { close(); });

    // At most `size`, not resizable: its natural size within that bound.
    window->setMaximumSize(options.size);
    window->setFixedSize(window->sizeHint().boundedTo(options.size));

    // Centred on the parent; only the position is set.
    if (parent) {
        const QRect area(parent->mapToGlobal(QPoint(0, 0)), parent->size());
        window->move(modal_position(area, options.size));
    }
    // The icon, when one is given.
    if (options.icon) set_icon(window, *options.icon);

    // Show, focus, confine the input, and wait for the end.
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
