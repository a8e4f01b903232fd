// Information and error boxes with a detail text. Tests observe them instead
// of having them shown.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vx::widgets {

struct MessageBoxRecord {
    enum class Kind { information, error };
    Kind kind;
    QString title;
    QString message;
    QString detail;
};

void show_info(QWidget* parent, const QString& title, const QString& message, const QString& detail = {});
void show_error(QWidget* parent, const QString& title, const QString& message, const QString& detail = {});

// When set, boxes are handed to `observer` and not shown; empty restores.
using MessageBoxObserver = std::function<void(const MessageBoxRecord&)>;
void set_message_box_observer(MessageBoxObserver observer);

}  // namespace vx::widgets
