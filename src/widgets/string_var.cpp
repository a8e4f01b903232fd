/*
 * Keeps a line edit and a StringVar in step both ways; the equality checks on each side stop the
 * two signals from echoing each other.
 */
#include "widgets/string_var.hpp"

#include <QLineEdit>

namespace vx::widgets {

void bind(QLineEdit* field, StringVar* var) {
    field->setText(var->get());
    QObject::connect(field, &QLineEdit::textChanged, var, &StringVar::set);
    QObject::connect(var, &StringVar::changed, field, [field](const QString& value) {
        if (field->text() != value) field->setText(value);
    });
}

}  // namespace vx::widgets
