// An observable text value shared between the window and its form fields.
#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace vx::widgets {

class StringVar final : public QObject {
    Q_OBJECT
public:
    explicit StringVar(QObject* parent) : QObject(parent) {}

    const QString& get() const { return value_; }
    void set(const QString& value) {
        if (value == value_) return;
        value_ = value;
        emit changed(value_);
    }

signals:
    void changed(const QString& value);

private:
    QString value_;
};

// Binds `field` to `var` both ways: typing changes the value, and a value
// set elsewhere shows at once.
void bind(QLineEdit* field, StringVar* var);

}  // namespace vx::widgets
