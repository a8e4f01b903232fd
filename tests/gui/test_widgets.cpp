// The widget helpers: list view identifiers, the modal dialog's placement,
// focus and keys, resource paths, icons, padding and the file chooser.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "widgets/icon.hpp"
#include "widgets/modal.hpp"
#include "widgets/mtreeview.hpp"
#include "widgets/padding.hpp"
#include "widgets/resource_path.hpp"
#include "widgets/select_location.hpp"

using vx::widgets::Action;
using vx::widgets::Modal;
using vx::widgets::ModalOptions;
using vx::widgets::MTreeview;

namespace {

// Runs `check` on the open dialog once the Modal's wait has begun.
void when_open(std::function<void(QWidget* dialog)> check) {
    // The zero-delay timer fires only once the event loop runs, which happens inside Modal's
    // constructor while it waits. The dialog is found by the object name "modal" among visible
    // top-level widgets, and the last match wins.
    QTimer::singleShot(0, [check] {
        QWidget* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("modal") && w->isVisible()) dialog = w;
        QVERIFY(dialog);
        check(dialog);
        // A failed check must not leave the test waiting on an open dialog.
        QTimer::singleShot(200, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("modal") && w->isVisible()) w->close();
        });
    });
}

// Builds ModalOptions from a title and a text; actions default to none and the icon to absent.
ModalOptions options(const QString& title, const QString& text, std::vector<Action> actions = {},
                     std::optional<vx::widgets::IconPair> icon = std::nullopt) {
    ModalOptions o;
    o.title = title;
    o.text = text;
    o.actions = std::move(actions);
    o.icon = std::move(icon);
    return o;
}

QString focused_name() {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

void press(QWidget* dialog, int key) {
    // Keys go to the focused widget, as a real key press would, and go to the dialog when nothing
    // has focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
    QTest::keyClick(target, static_cast<Qt::Key>(key));
}

}  // namespace

class TestWidgets final : public QObject {
    Q_OBJECT
private slots:
    // ------------------------------------------------------------ MTreeview

    void natural_order_data() {
        // Rows show natural_less comparing digit runs by value: 9 < 10, and 09 counts as 9, below
        // 10. Letters compare without case, so boiler comes before Hall. A prefix comes before its
        // extension, the empty string comes first, and digits come before letters.
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("less");
        QTest::newRow("last number") << "10.0.0.9" << "10.0.0.10" << true;
        QTest::newRow("first number") << "9.255.255.255" << "10.0.0.0" << true;
        QTest::newRow("same address") << "10.0.0.9" << "10.0.0.9" << false;
        QTest::newRow("leading zeros") << "SW 1.09" << "SW 1.10" << true;
        QTest::newRow("versions") << "HW 3.5 | SW 1.9" << "HW 3.5 | SW 1.16" << true;
        QTest::newRow("case") << "boiler" << "Hall" << true;
        QTest::newRow("prefix first") << "Hall" << "Hall 2" << true;
        QTest::newRow("empty first") << "" << "a" << true;
        QTest::newRow("digits before letters") << "10.0.0.1" << "host" << true;
    }

    void natural_order() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, less);
        QCOMPARE(vx::widgets::natural_less(left, right), less);
        // The reverse is checked only for strict rows; for the equal addresses, only one direction
        // is checked false.
        if (less) QVERIFY(!vx::widgets::natural_less(right, left));
    }

    void treeview_sorts_when_a_heading_is_clicked() {
        QWidget master;
        MTreeview tree(&master);
        // Each heading gives the key add_item looks up and the visible text. The first also sets a
        // width of 100 and the anchor "w", which gives the left alignment checked in
        // treeview_identifiers_restart_after_clear.
        tree.set_headings({{"ip_address", "IP address", 100, "w", false}, {"name", "Name"}});
        tree.resize(400, 300);
        for (const char* address : {"10.0.0.10", "10.0.0.9", "10.0.0.100", "9.1.1.1"})
            tree.add_item({{"ip_address", address}, {"name", "x"}});
        const auto column = [&tree] {
            QStringList texts;
            for (int i = 0; i < tree.topLevelItemCount(); ++i) texts << tree.topLevelItem(i)->text(0);
            return texts;
        };
        QCOMPARE(column(), (QStringList{"10.0.0.10", "10.0.0.9", "10.0.0.100", "9.1.1.1"}));  // as added

        const auto click_heading = [&tree](int section) {
            // Clicks 5 pixels into the section at half the header's height, in the header
            // viewport's coordinates.
            const QPoint at(tree.header()->sectionViewportPosition(section) + 5, tree.header()->height() / 2);
            QTest::mouseClick(tree.header()->viewport(), Qt::LeftButton, {}, at);
        };
        // The first click sorts ascending in natural order, and the second reverses it.
        click_heading(0);
        QCOMPARE(column(), (QStringList{"9.1.1.1", "10.0.0.9", "10.0.0.10", "10.0.0.100"}));
        click_heading(0);
        QCOMPARE(column(), (QStringList{"10.0.0.100", "10.0.0.10", "10.0.0.9", "9.1.1.1"}));

        // A row keeps its identifier wherever it stands.
        tree.topLevelItem(0)->setSelected(true);
        QCOMPARE(tree.get_selected_index(), std::optional<QString>("2"));

        // After clear() the next rows show as added again.
        tree.clear();
        // After clear, rows appear in insertion order again, so the sort chosen by the clicks is
        // not kept.
        tree.add_item({{"ip_address", "10.0.0.10"}});
        tree.add_item({{"ip_address", "10.0.0.9"}});
        QCOMPARE(column(), (QStringList{"10.0.0.10", "10.0.0.9"}));
    }

    void treeview_identifiers_restart_after_clear() {
        QWidget master;
        MTreeview tree(&master);
        tree.set_headings({{"ip_address", "IP address", 100, "w", false}, {"name", "Name"}});
        QCOMPARE(tree.columnCount(), 2);
        QCOMPARE(tree.headerItem()->text(0), QStringLiteral("IP address"));
        QCOMPARE(tree.header()->sectionSize(0), 100);
        QVERIFY(!tree.get_selected_index());

        // A key that matches no heading, such as "ignored", is accepted, and the tree still has
        // two columns.
        tree.add_item({{"ip_address", "10.0.0.1"}, {"name", "a"}, {"ignored", "x"}});
        tree.add_item({{"ip_address", "10.0.0.2"}, {"name", "b"}});
        QCOMPARE(tree.item_ids(), (QStringList{"0", "1"}));
        QCOMPARE(tree.topLevelItem(1)->text(0), QStringLiteral("10.0.0.2"));
        QCOMPARE(tree.topLevelItem(0)->textAlignment(0), int(Qt::AlignLeft | Qt::AlignVCenter));

        tree.topLevelItem(0)->setSelected(true);
        QCOMPARE(tree.get_selected_index(), std::optional<QString>("0"));  // a selection, not none

        // Clearing a tree with a selected row emits exactly one selection-change signal.
        QSignalSpy changes(&tree, &QTreeWidget::itemSelectionChanged);
        tree.clear();
        QCOMPARE(changes.count(), 1);
        QVERIFY(!tree.get_selected_index());
        QCOMPARE(tree.topLevelItemCount(), 0);
        QVERIFY(tree.item_ids().isEmpty());

        tree.clear();  // empty: nothing happens, nothing is signalled
        QCOMPARE(changes.count(), 1);

        // Identifiers restart at 0 after clear, so a new first row is "0" again.
        tree.add_item({{"ip_address", "10.0.0.3"}});
        QCOMPARE(tree.item_ids(), QStringList{"0"});
        tree.topLevelItem(0)->setSelected(true);
        QCOMPARE(tree.get_selected_index(), std::optional<QString>("0"));
    }

    // ---------------------------------------------------------------- Modal

    void modal_position_data() {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("narrow parent at x 100") << QRect(100, 0, 300, 200) << QPoint(50, 0) << "+50+0";
        // The dialog is centred on the parent rect with halves rounded to even. Here (997 - 400) /
        // 2 = 298.5 gives 298 and (201 - 200) / 2 = 0.5 gives 0. In the next row, 299.5 gives 300
        // and 1.5 gives 2.
        QTest::newRow("half goes to even") << QRect(0, 0, 997, 201) << QPoint(298, 0) << "+298+0";
        QTest::newRow("half goes to even, upwards") << QRect(0, 0, 999, 203) << QPoint(300, 2) << "+300+2";
        // position_text always writes a plus before each number, so a negative coordinate reads
        // "+-60".
        QTest::newRow("negative keeps its sign") << QRect(-10, 0, 300, 100) << QPoint(-60, -50) << "+-60+-50";
    }
    void modal_position() {
        QFETCH(QRect, parent);
        QFETCH(QPoint, position);
        QFETCH(QString, text);
        QCOMPARE(vx::widgets::modal_position(parent, QSize(400, 200)), position);
        QCOMPARE(vx::widgets::position_text(position), text);
    }

    void modal_is_placed_over_its_parent() {
        QWidget parent;
        parent.setGeometry(100, 120, 300, 500);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // corner is the parent's top-left in screen coordinates. The expected offset (-50, 150) is
        // (300 - 400) / 2 and (500 - 200) / 2.
        const QPoint corner = parent.mapToGlobal(QPoint(0, 0));
        QPoint placed;
        when_open([&](QWidget* dialog) {
            placed = dialog->pos();
            // Its natural size within 400 x 200, and not resizable.
            QVERIFY(dialog->width() <= 400 && dialog->height() <= 200);
            QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Title"));
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            QCOMPARE(dialog->windowHandle()->transientParent(), parent.windowHandle());
            auto* text = dialog->findChild<QLabel*>(QStringLiteral("text"));
            QVERIFY(text->wordWrap());
            // The label must wrap and be at most 350 wide, so the long text fits within the
            // dialog's 400 width.
            QVERIFY(text->width() <= 350);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        Modal modal(&parent, options(QStringLiteral("Title"), QStringLiteral("Some words to wrap. ").repeated(30)));
        QCOMPARE(placed, corner + QPoint(-50, 150));
        // After the dialog closes, window() returns null while the Modal object itself still
        // exists.
        QVERIFY(!modal.window());
    }

    void modal_focus_keys_and_actions() {
        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QStringList pressed;
        std::vector<Action> actions = {
            {"View changelog", [&](Modal&) { pressed << "changelog"; }, false},
            {"Flash", [&](Modal& m) { pressed << "flash"; m.close(); }, true},
            {"Cancel", [&](Modal& m) { pressed << "cancel"; m.close(); }, true},
        };
        when_open([&](QWidget* dialog) {
            QStringList names;
            for (auto* button : dialog->findChildren<QPushButton*>()) names << button->objectName();
            QCOMPARE(names, (QStringList{"action0", "action1", "action2"}));
            // The last default holds the focus.
            QTRY_COMPARE(focused_name(), QStringLiteral("action2"));
            // A button whose command does not close leaves the dialog open.
            dialog->findChild<QPushButton*>("action0")->click();
            QVERIFY(dialog->isVisible());
            // Return presses the focused button.
            dialog->findChild<QPushButton*>("action1")->setFocus();
            press(dialog, Qt::Key_Return);
        });
        Modal modal(&parent, options(QStringLiteral("x"), QStringLiteral("text"), actions));
        // Modal's constructor returns only after Flash's command closes the dialog, so Cancel
        // never runs and the list holds exactly the two commands pressed.
        QCOMPARE(pressed, (QStringList{"changelog", "flash"}));
        QTRY_COMPARE(QApplication::focusWidget(), &parent);  // the focus goes back
    }

    void modal_without_actions() {
        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        bool still_open_after_return = false;
        when_open([&](QWidget* dialog) {
            QVERIFY(dialog->findChildren<QPushButton*>().isEmpty());
            // With no buttons, the dialog itself must end with the focus, and Return then leaves
            // it open.
            QTRY_COMPARE_WITH_TIMEOUT(focused_name(), QStringLiteral("modal"), 30000);
            press(dialog, Qt::Key_Return);
            still_open_after_return = dialog->isVisible();
            dialog->close();  // the close box
        });
        Modal modal(&parent, options({}, QStringLiteral("nothing to do")));
        QVERIFY(still_open_after_return);
        QVERIFY(!modal.window());
    }

    void modal_over_a_hidden_parent_is_not_transient_but_modal() {
        QWidget parent;  // never shown
        when_open([&](QWidget* dialog) {
            // Over a parent that was never shown, the dialog has no transient parent but is still
            // the active modal widget.
            QVERIFY(!dialog->windowHandle()->transientParent());
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            // The title was left empty, and the dialog may show it empty or use the application
            // name.
            QCOMPARE(dialog->windowTitle().isEmpty() || dialog->windowTitle() == qApp->applicationName(), true);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        Modal modal(&parent, options({}, QStringLiteral("t")));
    }

    void modal_hide_keeps_it_alive() {
        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        bool hidden_but_alive = false;
        std::vector<Action> actions = {{"Hide", [&](Modal& m) {
                                            m.hide();
                                            // hide keeps the window object alive but invisible;
                                            // the close is delayed 10 ms so it ends the wait only
                                            // after this command has returned.
                                            hidden_but_alive = m.window() && !m.window()->isVisible();
                                            QTimer::singleShot(10, [&m] { m.close(); });
                                        }}};
        when_open([](QWidget* dialog) { dialog->findChild<QPushButton*>("action0")->click(); });
        Modal modal(&parent, options(QStringLiteral("x"), {}, actions, vx::widgets::IconPair{"assets/icon.ico", "assets/icon.png"}));
        QVERIFY(hidden_but_alive);
    }

    // -------------------------------------------------------------- others

    void resource_paths_and_icons() {
        // An absolute path passes unchanged, while a relative one maps into the Qt resource system
        // under ":/". The loop checks that each listed asset exists there.
        QCOMPARE(vx::widgets::resource_path("/abs/file.png"), QStringLiteral("/abs/file.png"));
        const QString icon = vx::widgets::resource_path("assets/icon.png");
        QCOMPARE(icon, QStringLiteral(":/assets/icon.png"));
        QVERIFY(QFile::exists(icon));
        for (const char* name : {"icon.ico", "cloud-arrow-down.png", "copy.png", "download.png", "folder-open.png",
                                 "globe.png", "searchengin.png"})
            QVERIFY2(QFile::exists(vx::widgets::resource_path(QStringLiteral("assets/") + name)), name);

        QWidget window, later;
        vx::widgets::set_icon(&window, "assets/icon.ico", QStringLiteral("assets/icon.png"));
        QVERIFY(!window.windowIcon().isNull());
        // A second window's icon differs, so set_icon affects only the window it is given.
        QVERIFY(later.windowIcon().cacheKey() != window.windowIcon().cacheKey());  // this window only
        QWidget ico_only;
        vx::widgets::set_icon(&ico_only, "assets/icon.ico");
        // With only the .ico given, the icon still has sizes, so the .ico alone loads.
        QVERIFY(!ico_only.windowIcon().availableSizes().isEmpty());
    }

    void padding_spaces_direct_children() {
        QWidget panel;
        auto* grid = new QGridLayout(&panel);
        grid->setContentsMargins(5, 5, 5, 5);
        auto* left = new QPushButton("a", &panel);
        auto* right = new QPushButton("b", &panel);
        grid->addWidget(left, 0, 0);
        grid->addWidget(right, 0, 1);
        grid->setRowStretch(1, 1);  // the buttons stay at the top
        // add_padding is applied after the children are in the layout, and the checks below expect
        // 5 pixels added around each of them.
        vx::widgets::add_padding(&panel);
        panel.resize(300, 100);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(left->x(), 10);                        // its own 5 beyond the panel's margin of 5
        QCOMPARE(right->x() - left->geometry().right() - 1, 10);  // 5 + 5 between neighbours
        QCOMPARE(left->y(), 10);
    }

    void chooser_start_folder_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("used");
        // initial_directory returns the folder of the current path only when that folder exists. A
        // bare file name has no folder, so it gives an empty string.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("bare file name") << "fw.bin" << false;
        QTest::newRow("existing folder") << "%DIR%/fw.bin" << true;
        QTest::newRow("folder gone") << "%DIR%/gone/fw.bin" << false;
    }
    void chooser_start_folder() {
        QFETCH(QString, current);
        QFETCH(bool, used);
        QTemporaryDir dir;
        current.replace("%DIR%", dir.path());
        QCOMPARE(vx::widgets::initial_directory(current), used ? dir.path() : QString());
    }

    void chooser_answers() {
        QTemporaryDir dir;
        vx::widgets::ChooserRequest seen;
        // The answer goes through sub/.., and select_location is expected to return dir/fw.bin
        // even though sub is never created, so the path is resolved as text.
        QString answer = dir.path() + "/sub/../fw.bin";
        vx::widgets::set_chooser([&](const vx::widgets::ChooserRequest& request) {
            seen = request;
            return answer;
        });
        // true asks for a file: the request carries get_file, a *.bin filter, and the folder of
        // old.bin as the start folder.
        QCOMPARE(vx::widgets::select_location(dir.path() + "/old.bin", true), dir.path() + "/fw.bin");
        QVERIFY(seen.get_file);
        QCOMPARE(seen.filter, QStringLiteral("*.bin (*.bin)"));
        QCOMPARE(seen.initial_directory, dir.path());

        // An empty answer returns an empty path, and with no current path the request's start
        // folder is empty.
        answer.clear();  // cancelled
        QCOMPARE(vx::widgets::select_location({}, false), QString());
        QVERIFY(!seen.get_file);
        QVERIFY(seen.initial_directory.isEmpty());
        // set_chooser({}) removes the hook installed above, so the lambda and its captured locals
        // are not kept past this test.
        vx::widgets::set_chooser({});
    }
};

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
