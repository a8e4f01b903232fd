// Tools > "Flash history…" on a history file of its own: the rows newest
// first, failed ones in red, the filter, "Export…", and files it cannot use.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "device/history/csv.hpp"
#include "gui/history_dialog.hpp"
#include "gui_test_support.hpp"
#include "support/history_files.hpp"
#include "widgets/select_location.hpp"
#include "widgets/styles.hpp"

using namespace vx;
namespace fs = std::filesystem;

namespace {

// Collects the text of every column of one item, header or row, so a whole row can be checked with
// a single QCOMPARE.
QStringList row_texts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int column = 0; column < item->columnCount(); ++column) texts << item->text(column);
    return texts;
}

// Lists column 1 (the address) of each top-level item that is not hidden, in tree order, so a
// filter's result reads as the addresses still visible.
QStringList shown_addresses(const QTreeWidget* tree) {
    QStringList addresses;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        if (!tree->topLevelItem(row)->isHidden()) addresses << tree->topLevelItem(row)->text(1);
    return addresses;
}

}  // namespace

// Each test opens a dialog on the history file that init writes; the chooser hook returns
// chooser_answer_, so a test picks an export path by assigning that member before it triggers the
// export.
class TestHistoryDialog final : public QObject {
    Q_OBJECT
private slots:
    // The records are appended oldest first, so the tree's newest-first order is the reverse of
    // the order in the file.
    void init() {
        QVERIFY(dir_.isValid());
        file_ = fs::path(dir_.filePath(QStringLiteral("history.sqlite3")).toStdString());
        auto gate = testing::flash_record("run-2", "2024-06-01T08:00:00Z", "10.0.0.11", "interrupted");
        gate.name = "Gate";
        gate.message = "Interrupted";
        auto boiler = testing::flash_record("run-1", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed");
        boiler.name = "Boiler room";
        auto hall = testing::flash_record("run-3", "2024-06-02T09:00:00Z", "10.0.0.10", "failed");
        hall.name = "Hall 3";
        hall.message = "Unable to connect with device. Try again.";
        const std::vector records{boiler, gate, hall};
        // append returns an optional error; nullopt means the write went through, and any other
        // value stops the test here.
        QCOMPARE(history::Store(file_).append(records), std::nullopt);
        // Replaces the file chooser with a lambda that returns whatever chooser_answer_ holds when
        // it is called; an empty string acts as a cancelled chooser.
        widgets::set_chooser([this](const widgets::ChooserRequest&) { return chooser_answer_; });
    }
    // Clears the chooser hook and empties the temporary folder by removing and recreating it, so
    // the next init starts with only its own history file while dir_ itself lives on.
    void cleanup() {
        widgets::set_chooser({});
        fs::remove_all(dir_.path().toStdString());
        fs::create_directory(dir_.path().toStdString());
    }

    void rows_newest_first_failed_in_red() {
        gui::HistoryDialog dialog(nullptr, file_);
        auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tree_history"));
        QVERIFY(tree);
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(row_texts(tree->headerItem()),
                 (QStringList{"Time", "Address", "Name", "Model", "Version", "File", "Result"}));
        // Row 0 is the newest record; its result joins status and message with ": ", while row 2's
        // record has no message and shows its status alone.
        QCOMPARE(row_texts(tree->topLevelItem(0)),
                 (QStringList{"2024-06-02T09:00:00Z", "10.0.0.10", "Hall 3", "VX 3.5", "1.16 → 1.16", "vx-1.20.bin",
                              "failed: Unable to connect with device. Try again."}));
        QCOMPARE(tree->topLevelItem(1)->text(6), QStringLiteral("interrupted: Interrupted"));
        QCOMPARE(row_texts(tree->topLevelItem(2)),
                 (QStringList{"2024-05-01T10:00:00Z", "10.0.0.9", "Boiler room", "VX 3.5", "1.16 → 1.20",
                              "vx-1.20.bin", "flashed"}));
        // Both "failed" and "interrupted" count as failures and colour all seven columns; a
        // "flashed" row keeps a foreground other than the error colour.
        for (int column = 0; column < 7; ++column) {
            QCOMPARE(tree->topLevelItem(0)->foreground(column).color(), widgets::ERROR_COLOUR);
            QCOMPARE(tree->topLevelItem(1)->foreground(column).color(), widgets::ERROR_COLOUR);
            QVERIFY(tree->topLevelItem(2)->foreground(column).color() != widgets::ERROR_COLOUR);
        }
        // The summary ends with the file path, which changes from run to run, so only its start is
        // checked.
        QVERIFY(message(dialog).startsWith(QStringLiteral("3 flashes recorded in ")));
    }

    void filter_in_any_column_and_case() {
        gui::HistoryDialog dialog(nullptr, file_);
        auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tree_history"));
        auto* filter = dialog.findChild<QLineEdit*>(QStringLiteral("inp_history_filter"));
        // keyClicks types one character at a time, so the filter reacts to each keystroke;
        // upper-case text matching a mixed-case name shows that case is ignored.
        QTest::keyClicks(filter, QStringLiteral("BOILER"));
        QCOMPARE(shown_addresses(tree), QStringList{"10.0.0.9"});
        QCOMPARE(message(dialog), QStringLiteral("1 of 3 flashes shown"));
        filter->clear();
        // Only the hall row's result column contains "failed"; the interrupted row does not match.
        QTest::keyClicks(filter, QStringLiteral("failed"));
        QCOMPARE(shown_addresses(tree), QStringList{"10.0.0.10"});
        // The spaces around the text are ignored, and the prefix matches the time column of the
        // two newest rows, which stay in newest-first order.
        filter->setText(QStringLiteral(" 2024-06 "));
        QCOMPARE(shown_addresses(tree), (QStringList{"10.0.0.10", "10.0.0.11"}));
        filter->clear();
        // Clearing the filter shows every row again.
        QCOMPARE(shown_addresses(tree).size(), 3);
    }

    void export_writes_the_rows_shown_as_history_csv_does() {
        gui::HistoryDialog dialog(nullptr, file_);
        // The filter text is a substring of two of the three addresses, so two rows stay shown and
        // only those are exported.
        dialog.set_filter(QStringLiteral("10.0.0.1"));
        const QString path = dir_.filePath(QStringLiteral("out.csv"));
        chooser_answer_ = path;
        // The click asks the chooser, which answers with path.
        dialog.findChild<QPushButton*>(QStringLiteral("btn_history_export"))->click();
        const auto shown = dialog.shown_records();
        QCOMPARE(shown.size(), 2u);
        // The written file must equal, byte for byte, what history_csv produces for the same shown
        // records.
        QCOMPARE(testing::file_bytes(path.toStdString()), history::history_csv(shown));
        QCOMPARE(message(dialog), QStringLiteral("2 flashes exported to %1").arg(path));
        // Nothing but the history and the list in the folder: no temporary file left.
        QCOMPARE(testing::folder_names(dir_.path().toStdString()),
                 (std::vector<std::string>{"history.sqlite3", "out.csv"}));

        // A cancelled chooser writes nothing; a folder that is not there is named.
        chooser_answer_.clear();
        // With an empty answer the export does nothing, so the message from the earlier export is
        // still shown.
        dialog.export_rows();
        QCOMPARE(message(dialog), QStringLiteral("2 flashes exported to %1").arg(path));
        // A path inside a folder that does not exist: the write fails and the message names the
        // path and then the error.
        chooser_answer_ = dir_.filePath(QStringLiteral("no-such-folder/out.csv"));
        dialog.export_rows();
        QVERIFY(message(dialog).startsWith(QStringLiteral("Cannot write %1: ").arg(chooser_answer_)));
    }

    // For each unusable file from bad_files, the dialog must show no rows, name the file in its
    // message, disable Export and leave the file exactly as it was.
    void a_file_it_cannot_use_is_named_and_left_as_it_was() {
        for (const auto& bad : testing::bad_files()) {
            const fs::path file = fs::path(dir_.path().toStdString()) / ("bad-" + bad.name);
            bad.make(file);
            // The snapshot is taken before the dialog opens, so any write by the dialog shows up
            // as a difference at the end.
            const testing::FileSnapshot before(file);
            gui::HistoryDialog dialog(nullptr, file);
            QCOMPARE(dialog.findChild<QTreeWidget*>(QStringLiteral("tree_history"))->topLevelItemCount(), 0);
            // QVERIFY2 prints the actual message when the prefix does not match.
            QVERIFY2(message(dialog).startsWith(QStringLiteral("cannot read the flash history %1: ")
                                                    .arg(QString::fromStdString(file.string()))),
                     qPrintable(message(dialog)));
            QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("btn_history_export"))->isEnabled());
            QVERIFY(testing::FileSnapshot(file) == before);
        }
    }

    void no_history_yet_is_empty_and_creates_nothing() {
        // A history path whose parent folder does not exist yet.
        const fs::path file = fs::path(dir_.path().toStdString()) / "later" / "history.sqlite3";
        gui::HistoryDialog dialog(nullptr, file);
        QCOMPARE(dialog.findChild<QTreeWidget*>(QStringLiteral("tree_history"))->topLevelItemCount(), 0);
        QCOMPARE(message(dialog),
                 QStringLiteral("No flashes recorded in %1").arg(QString::fromStdString(file.string())));
        // Opening the dialog must create neither the file nor its parent folder.
        QVERIFY(!fs::exists(file.parent_path()));
    }

    void the_tools_menu_opens_it_once_on_the_windows_history() {
        // The window takes its history path from VXTOOLS_HISTORY; pointing it at init's file gives
        // the dialog the three records.
        qputenv("VXTOOLS_HISTORY", QByteArray::fromStdString(file_.string()));
        QTemporaryDir settings;
        test::Window window(settings.filePath(QStringLiteral("settings.json")), std::make_shared<test::FakeStore>());
        auto* tools = window.root->findChild<QMenu*>(QStringLiteral("menu_tools"));
        QVERIFY(tools);
        // The history entry is the last action in the Tools menu.
        QAction* entry = tools->actions().last();
        QCOMPARE(entry->text(), QStringLiteral("Flash history…"));
        entry->trigger();
        entry->trigger();  // the open dialog comes to the front; no second one
        // findChildren sees only dialogs parented under the window root; the second trigger must
        // not have added another.
        const auto dialogs = window.root->findChildren<gui::HistoryDialog*>();
        // Unset before the checks, because a failing QCOMPARE returns from the slot and would
        // otherwise leave the variable set for later tests.
        qunsetenv("VXTOOLS_HISTORY");
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs[0]->windowTitle(), QStringLiteral("VXTools - Flash history"));
        // The dialog read the window's history file, which holds all three records written by
        // init.
        QCOMPARE(dialogs[0]->records().size(), 3u);
    }

private:
    // The status label carries the counts, the export results and the read errors that the tests
    // check.
    static QString message(const gui::HistoryDialog& dialog) {
        return dialog.findChild<QLabel*>(QStringLiteral("lbl_history_message"))->text();
    }

    // Created once for the test object; cleanup empties it between tests.
    QTemporaryDir dir_;
    fs::path file_;
    // The chooser hook's answer; set it before each export.
    QString chooser_answer_;
};

QTEST_MAIN(TestHistoryDialog)
#include "test_history_dialog.moc"
