/*
 * Shows the history file's records in a tree, one row per record, with a filter field, a message
 * line and Export/Close buttons. The constructor queries the store once. A read fault marks the
 * dialog unreadable and keeps its reason in the message line; otherwise the records are kept in
 * records_. fill_tree adds the tree's rows in records_ order. set_filter then only hides rows, so
 * shown_records can map each visible row back to its record by index. Both export and the count
 * message read from that mapping. open_history_dialog keeps at most one dialog as a direct child
 * of the parent.
 */
#include "gui/history_dialog.hpp"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "common/app.hpp"
#include "device/history/csv.hpp"
#include "device/history/location.hpp"
#include "device/history/row.hpp"
#include "device/history/store.hpp"
#include "gui/form_parts.hpp"
#include "platform/replacing_file.hpp"
#include "widgets/select_location.hpp"
#include "widgets/styles.hpp"

namespace vx::gui {

namespace {

constexpr int DEFAULT_WIDTH = 1000;
constexpr int DEFAULT_HEIGHT = 520;
// One column per heading; the result is the last of them.
constexpr int COLUMNS = static_cast<int>(history::ROW_HEADINGS.size());
constexpr int RESULT_COLUMN = COLUMNS - 1;

QString title() { return QStringLiteral("%1 - %2").arg(qt(APPNAME), HISTORY_DIALOG_TITLE); }

QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// "1 flash", "3 flashes"
QString flashes_text(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("flash") : QStringLiteral("flashes"));
}

}  // namespace

HistoryDialog::HistoryDialog(QWidget* parent, std::filesystem::path file) : QDialog(parent), file_(std::move(file)) {
    setObjectName(QStringLiteral("history_dialog"));
    setWindowTitle(title());
    // Qt deletes the dialog once it is closed, so the next open_history_dialog builds a fresh one
    // and reads the file again.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    build_form();

    history::QueryResult result = history::Store(file_).query();
    // On a fault records_ stays empty and show_count is never called, so the reason is not
    // overwritten by a count.
    if (result.fault) {
        unreadable_ = true;
        set_message(qt(history::read_failure_text(*result.fault)), true);
    } else {
        records_ = std::move(result.records);
    }
    // Runs even after a fault: the tree is cleared and Export is disabled because there are no
    // records.
    fill_tree();
    if (!unreadable_) show_count();
}

void HistoryDialog::build_form() {
    auto* grid = new QGridLayout(this);

    inp_filter_ = new QLineEdit(this);
    inp_filter_->setObjectName(QStringLiteral("inp_history_filter"));
    inp_filter_->setPlaceholderText(QStringLiteral("Filter by address, name, model, version, file or result"));
    inp_filter_->setClearButtonEnabled(true);
    // The filter is reapplied on every keystroke and when the clear button is pressed.
    connect(inp_filter_, &QLineEdit::textChanged, this, &HistoryDialog::set_filter);
    grid->addWidget(inp_filter_, 0, 0);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("tree_history"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QStringList headings;
    for (const auto heading : history::ROW_HEADINGS) headings << qt(heading);
    tree_->setHeaderLabels(headings);
    tree_->header()->setStretchLastSection(true);
    grid->addWidget(tree_, 1, 0);
    grid->setRowStretch(1, 1);

    lbl_message_ = new QLabel(this);
    lbl_message_->setObjectName(QStringLiteral("lbl_history_message"));
    lbl_message_->setTextFormat(Qt::PlainText);  // file names, texts from controllers
    lbl_message_->setWordWrap(true);
    grid->addWidget(lbl_message_, 2, 0);

    btn_export_ = new QPushButton(QStringLiteral("Export…"), this);
    btn_export_->setObjectName(QStringLiteral("btn_history_export"));
    // No button becomes the default, so pressing Enter in the filter field neither exports nor
    // closes.
    btn_export_->setAutoDefault(false);
    connect(btn_export_, &QPushButton::clicked, this, &HistoryDialog::export_rows);
    auto* btn_close = new QPushButton(QStringLiteral("Close"), this);
    btn_close->setObjectName(QStringLiteral("btn_history_close"));
    btn_close->setAutoDefault(false);
    connect(btn_close, &QPushButton::clicked, this, &HistoryDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btn_export_);
    buttons->addWidget(btn_close);
    grid->addLayout(buttons, 3, 0);
}

void HistoryDialog::fill_tree() {
    tree_->clear();
    for (const auto& record : records_) {
        const history::RecordRow row = history::record_row(record);
        auto* item = new QTreeWidgetItem(tree_);
        const auto cells = row.cells();
        for (int column = 0; column < COLUMNS; ++column)
            item->setText(column, qt(cells[static_cast<std::size_t>(column)]));
        // The full result text is also in a tooltip, since the stretched last column can cut it
        // off.
        item->setToolTip(RESULT_COLUMN, qt(row.result));
        if (history::is_failure(record.outcome))
            for (int column = 0; column < COLUMNS; ++column) item->setForeground(column, widgets::ERROR_COLOUR);
    }
    // The last column is skipped; it stretches to the remaining width instead.
    for (int column = 0; column < RESULT_COLUMN; ++column) tree_->resizeColumnToContents(column);
    btn_export_->setEnabled(!records_.empty());
}

void HistoryDialog::set_filter(const QString& text) {
    // Surrounding blanks are ignored, so a filter of only blanks shows every row.
    const QString wanted = text.trimmed();
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree_->topLevelItem(row);
        bool holds = wanted.isEmpty();
        // The scan stops at the first column that holds the text.
        for (int column = 0; column < COLUMNS && !holds; ++column)
            holds = item->text(column).contains(wanted, Qt::CaseInsensitive);
        item->setHidden(!holds);
    }
    if (!unreadable_) show_count();
}

std::vector<history::FlashRecord> HistoryDialog::shown_records() const {
    std::vector<history::FlashRecord> shown;
    for (int row = 0; row < tree_->topLevelItemCount(); ++row)
        if (!tree_->topLevelItem(row)->isHidden()) shown.push_back(records_.at(static_cast<std::size_t>(row)));
    return shown;
}

void HistoryDialog::export_rows() {
    const std::vector<history::FlashRecord> shown = shown_records();
    // This happens when the filter hides every row, or when there are no records at all.
    if (shown.empty()) {
        set_message(QStringLiteral("No flashes to export."), true);
        return;
    }
    const QString suggested = QDir::home().filePath(QStringLiteral("flash-history.csv"));
    const QString path = widgets::select_save_location(suggested, widgets::CSV_FILTER, this);
    // An empty path means the save dialog was cancelled; nothing is written and the message is
    // left unchanged.
    if (path.isEmpty()) return;
    try {
        // Beside the target, renamed over it when complete: never half a list.
        platform::ReplacingFile out{std::filesystem::path(QFile::encodeName(path).toStdString())};
        out.write(history::history_csv(shown));
        out.commit();
    } catch (const std::filesystem::filesystem_error& failure) {
        set_message(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(failure.code().message())),
                    true);
        return;
    }
    // For example, "3 flashes exported to /home/user/flash-history.csv".
    set_message(QStringLiteral("%1 exported to %2").arg(flashes_text(shown.size()), path), false);
}

void HistoryDialog::set_message(const QString& text, bool error) {
    lbl_message_->setText(text);
    widgets::set_label_colour(lbl_message_, error ? widgets::ERROR_COLOUR : widgets::DEFAULT_COLOUR);
}

void HistoryDialog::show_count() {
    const std::size_t shown = shown_records().size();
    // For example, with 12 records and a filter matching 4 rows, the third branch gives "4 of 12
    // flashes shown".
    if (records_.empty())
        set_message(QStringLiteral("No flashes recorded in %1").arg(path_text(file_)), false);
    else if (shown == records_.size())
        set_message(QStringLiteral("%1 recorded in %2").arg(flashes_text(records_.size()), path_text(file_)), false);
    else
        set_message(QStringLiteral("%1 of %2 shown").arg(shown).arg(flashes_text(records_.size())), false);
}

void open_history_dialog(QWidget* parent, const std::optional<std::filesystem::path>& file) {
    // Only the parent's direct children are searched, so a history dialog opened under some other
    // widget is not raised here.
    if (auto* open = parent->findChild<HistoryDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return;
    }
    // With no file given, the dialog is built on an empty path.
    auto* dialog = new HistoryDialog(parent, file.value_or(std::filesystem::path()));
    dialog->show();
}

}  // namespace vx::gui
