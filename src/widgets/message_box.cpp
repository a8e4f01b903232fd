/*
 * Builds a MessageBoxRecord for each info or error call. It either hands the record to the
 * observer set by set_message_box_observer or shows it as a blocking QMessageBox.
 */
#include "widgets/message_box.hpp"

#include <QLabel>
#include <QMessageBox>

namespace vx::widgets {

namespace {

MessageBoxObserver& observer_slot() {
    static MessageBoxObserver observer;
    return observer;
}

void show_box(const MessageBoxRecord& box, QWidget* parent) {
    if (observer_slot()) {
        observer_slot()(box);
        return;
    }
    const bool error = box.kind == MessageBoxRecord::Kind::error;
    QMessageBox dialog(error ? QMessageBox::Critical : QMessageBox::Information, box.title, box.message,
                       QMessageBox::Ok, parent);
    // Messages can carry texts from controllers and servers: never markup.
    dialog.setTextFormat(Qt::PlainText);
    dialog.setInformativeText(box.detail);
    // Every label the dialog holds, including the one for the informative text, is also set to
    // plain text.
    for (auto* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // exec blocks in a local event loop until the box is dismissed.
    dialog.exec();
}

}  // namespace

void show_info(QWidget* parent, const QString& title, const QString& message, const QString& detail) {
    show_box({MessageBoxRecord::Kind::information, title, message, detail}, parent);
}

void show_error(QWidget* parent, const QString& title, const QString& message, const QString& detail) {
    show_box({MessageBoxRecord::Kind::error, title, message, detail}, parent);
}

void set_message_box_observer(MessageBoxObserver observer) { observer_slot() = std::move(observer); }

}  // namespace vx::widgets
