// Tools > "Flash history…": the flashes recorded, newest first, with a
// filter, failed ones in red, and "Export…" to CSV (the writer of
// `history --csv`). Reads the history file once when it opens, for reading
// only: a file it cannot use is named with the reason and left as it is.
#pragma once

#include <QDialog>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

#include "device/history/record.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vx::gui {

inline const QString HISTORY_ACTION_TEXT = QStringLiteral("Flash history…");
inline const QString HISTORY_DIALOG_TITLE = QStringLiteral("Flash history");

class HistoryDialog final : public QDialog {
    Q_OBJECT
public:
    // Shows the history kept in `file`.
    HistoryDialog(QWidget* parent, std::filesystem::path file);

    // Shows only the rows with `text` in one of their columns, in any case.
    void set_filter(const QString& text);
    // Asks where to write (widgets::select_save_location) and writes the
    // rows shown as CSV, under a temporary name renamed into place.
    void export_rows();

    const std::vector<history::FlashRecord>& records() const { return records_; }
    // The records of the rows the filter lets through, newest first.
    std::vector<history::FlashRecord> shown_records() const;

private:
    void build_form();
    void fill_tree();
    void set_message(const QString& text, bool error);
    void show_count();

    std::filesystem::path file_;
    std::vector<history::FlashRecord> records_;
    bool unreadable_ = false;

    QLineEdit* inp_filter_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* lbl_message_ = nullptr;
    QPushButton* btn_export_ = nullptr;
};

// Raises the dialog already open over `parent`, or opens one on `file`,
// the history the window records in (none: no history file is known).
void open_history_dialog(QWidget* parent, const std::optional<std::filesystem::path>& file);

}  // namespace vx::gui
