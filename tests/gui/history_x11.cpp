// The flash history dialog of the real window on a real X display, opened
// from the Tools menu on a history of a few runs; saves
// build/screenshots/history-dialog.png (and -filtered.png). Run by
// history_x11.sh under a private Xvfb.
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/history_dialog.hpp"
#include "gui_test_support.hpp"
#include "support/history_files.hpp"

using namespace vx;

namespace {

QString screenshot_path(const QString& name) {
    const QString dir = QStringLiteral(VX_BINARY_DIR "/screenshots");
    // Creates the folder when it is missing, so the save below has a place to go.
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Two runs of a site: a fleet run with one failure and one skipped
// controller, and a single flash the day after.
std::vector<history::FlashRecord> site_history() {
    struct Row {
        const char* start;
        const char* ip;
        const char* name;
        std::string_view outcome;
        const char* message;
    };
    const Row rows[] = {
        {"2024-05-14T09:12:03Z", "10.20.1.11", "Boiler room", "flashed", nullptr},
        {"2024-05-14T09:12:03Z", "10.20.1.12", "Hall 3 north", "flashed", nullptr},
        {"2024-05-14T09:12:04Z", "10.20.1.13", "Gate", "failed", "Unable to connect with device. Try again."},
        {"2024-05-14T09:12:04Z", "10.20.1.14", "Pump station", "skipped", "already on 1.20"},
        {"2024-05-14T09:13:40Z", "10.20.1.15", "Loading bay", "interrupted", "Interrupted"},
        {"2024-05-15T07:45:51Z", "10.20.1.13", "Gate", "flashed", nullptr},
    };
    std::vector<history::FlashRecord> records;
    for (const Row& row : rows) {
        // start[9] is the last digit of the day in "2024-05-14…". '4' puts the 14 May rows in
        // run-1 and the 15 May row in run-2.
        auto record = testing::flash_record(row.start[9] == '4' ? "run-1" : "run-2", row.start, row.ip, row.outcome);
        record.name = row.name;
        if (row.message) record.message = row.message;
        // A skipped controller keeps its version, so before and after are both "1.20".
        if (row.outcome == history::OUTCOME_SKIPPED) record.sw_version_before = "1.20";
        if (row.outcome == history::OUTCOME_SKIPPED) record.sw_version_after = "1.20";
        records.push_back(record);
    }
    return records;
}

}  // namespace

class HistoryX11 final : public QObject {
    Q_OBJECT
private slots:
    void dialog_from_the_tools_menu() {
        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("history.sqlite3")).toStdString();
        // The history file is written first, and the test requires append to answer std::nullopt.
        QCOMPARE(history::Store(file).append(site_history()), std::nullopt);
        // Set before the window is built so that the window reads this file, and unset again when
        // the test ends.
        qputenv("VXTOOLS_HISTORY", QByteArray::fromStdString(file));

        test::Window window(dir.filePath(QStringLiteral("settings.json")), std::make_shared<test::FakeStore>());
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        auto* tools = window.root->findChild<QMenu*>(QStringLiteral("menu_tools"));
        QVERIFY(tools);
        // The test relies on the Tools menu's last action opening the history dialog.
        tools->actions().last()->trigger();
        auto* dialog = window.root->findChild<gui::HistoryDialog*>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // All six records built above, across both runs.
        QCOMPARE(dialog->records().size(), 6u);
        QVERIFY(dialog->grab().save(screenshot_path(QStringLiteral("history-dialog.png"))));

        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("inp_history_filter"));
        QTest::keyClicks(filter, QStringLiteral("gate"));
        QCOMPARE(dialog->shown_records().size(), 2u);
        QVERIFY(dialog->grab().save(screenshot_path(QStringLiteral("history-dialog-filtered.png"))));
        qunsetenv("VXTOOLS_HISTORY");
    }
};

QTEST_MAIN(HistoryX11)
#include "history_x11.moc"
