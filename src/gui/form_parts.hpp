// Small pieces the window's forms share.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <string_view>

namespace vx::gui {

// Text from the device layer (UTF-8) as Qt shows it.
inline QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A combo box whose entries can be picked but nothing typed; its shown text
// is set by the caller and need not be one of the entries.
inline QComboBox* make_read_only_combo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    combo->lineEdit()->setReadOnly(true);
    return combo;
}

}  // namespace vx::gui
