// The discovery panel against a stand-in for the network discovery.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "panel_fixture.hpp"
#include "widgets/mtreeview.hpp"
#include "widgets/styles.hpp"

using namespace vx;
using namespace vx::test;

namespace {

// Every record gets the same MAC address and device type, so tests can tell rows apart only by
// address, name and versions.
discovery::device_data controller(const std::string& ip, const std::string& name, const std::string& hw,
                                  const std::string& sw) {
    discovery::device_data data;
    data.ip_address = ip;
    data.name = name;
    data.mac_address = "00:04:a3:12:34:56";
    data.device = "VX";
    data.hw_version = hw;
    data.sw_version = sw;
    return data;
}

// The second controller has an empty hardware version and a name with HTML markup. It checks that
// a missing version keeps its spacing and that markup is shown and exported as plain text.
const std::vector<discovery::device_data> TWO_CONTROLLERS = {
    controller("192.168.1.37", "Boiler room", "3.5", "1.23"),
    controller("192.168.1.38", "<b>Hall</b> <a href=\"http://x\">link</a>", "", "2.9"),
};

}  // namespace

// Each test slot gets a fresh Window from init and drops it in cleanup, so settings, recorded
// boxes, browsed addresses and panel state never carry from one test to the next.
class DiscoveryPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Finds a discovery-panel button by object name. It returns null if the panel has no child of
    // that name.
    QPushButton* button(const char* name) { return w->child<QPushButton>(w->discovery, name); }
    widgets::MTreeview* tree() { return w->discovery->tree; }

    // Runs one discovery that finds `found` and waits for its end.
    void discover(const std::vector<discovery::device_data>& found) {
        // The found list is captured by value, so the replaced call never refers to the caller's
        // vector after this function returns.
        w->discovery->run_discovery = [found] { return found; };
        QTest::mouseClick(button("btn_discovery"), Qt::LeftButton);
        // The discovery button stays disabled while a discovery runs, so its re-enabling marks the
        // end. QTRY_VERIFY keeps the event loop turning so the worker's result can reach the
        // panel.
        QTRY_VERIFY(button("btn_discovery")->isEnabled());
    }

private slots:
    void init() { w = std::make_unique<Window>(); }
    void cleanup() { w.reset(); }

    void a_double_press_starts_one_discovery() {
        // Atomic because the count is raised by the discovery call on the worker and read here on
        // the test thread.
        std::atomic<int> runs{0};
        Gate gate;
        w->discovery->run_discovery = [&] {
            ++runs;
            // The gate keeps this first run going, so both presses and the direct start call below
            // arrive while a discovery is in progress.
            gate.wait();
            return TWO_CONTROLLERS;
        };
        QTest::mouseClick(button("btn_discovery"), Qt::LeftButton);
        QTest::mouseClick(button("btn_discovery"), Qt::LeftButton);
        // A start request made directly rather than through the button must be ignored too while a
        // run is going.
        w->discovery->start_discovery();
        QVERIFY(!button("btn_discovery")->isEnabled());

        // Discovering: the determinate bar steps every 20 ms, 100 steps.
        auto* bar = w->frame->get_progressbar();
        // While discovering, the bar animates in determinate mode: 100 steps at 20 ms each.
        QVERIFY(bar->animating());
        QCOMPARE(bar->interval(), 20);
        QCOMPARE(bar->mode(), widgets::ProgressBar::Mode::determinate);
        QCOMPARE(bar->maximum_value(), 100);

        // Lets the single run return its two controllers.
        gate.open();
        QTRY_VERIFY(button("btn_discovery")->isEnabled());
        // Two clicks and a direct call gave exactly one run.
        QCOMPARE(runs.load(), 1);
        // At the end the bar stops and goes back to zero.
        QVERIFY(!bar->animating());
        QCOMPARE(bar->current_value(), 0);
        QCOMPARE(tree()->topLevelItemCount(), 2);
    }

    void rows_are_identified_from_zero_and_show_the_versions() {
        discover(TWO_CONTROLLERS);
        // Row identifiers count up from "0" in the order the controllers were found.
        QCOMPARE(tree()->item_ids(), (QStringList{"0", "1"}));
        QCOMPARE(tree()->headerItem()->text(0), QStringLiteral("IP address"));
        QCOMPARE(tree()->headerItem()->text(4), QStringLiteral("Version"));
        const QTreeWidgetItem* first = tree()->topLevelItem(0);
        QCOMPARE(first->text(0), QStringLiteral("192.168.1.37"));
        QCOMPARE(first->text(1), QStringLiteral("Boiler room"));
        QCOMPARE(first->text(2), QStringLiteral("00:04:a3:12:34:56"));
        QCOMPARE(first->text(3), QStringLiteral("VX"));
        // The version column is "HW " plus the hardware version, " | SW " and the software
        // version.
        QCOMPARE(first->text(4), QStringLiteral("HW 3.5 | SW 1.23"));
        // An empty hardware version leaves the two spaces; a name with markup
        // is shown as the controller sent it.
        QCOMPARE(tree()->topLevelItem(1)->text(4), QStringLiteral("HW  | SW 2.9"));
        QCOMPARE(tree()->topLevelItem(1)->text(1), QStringLiteral("<b>Hall</b> <a href=\"http://x\">link</a>"));
        // The same composed text is stored on the device record, so the panel's data and the view
        // agree.
        QCOMPARE(w->discovery->devices.at(1).version, std::string("HW  | SW 2.9"));

        // A second discovery replaces every row, identifiers from "0" again.
        discover({controller("10.0.0.9", "Only", "4.0", "5.1")});
        // The old rows are gone, and numbering starts again at "0".
        QCOMPARE(tree()->item_ids(), (QStringList{"0"}));
        QCOMPARE(w->discovery->devices.size(), size_t{1});
    }

    void selection_enables_and_disables_both_lower_buttons() {
        discover(TWO_CONTROLLERS);
        QVERIFY(!button("btn_browser")->isEnabled());
        QVERIFY(!button("btn_flash")->isEnabled());

        // Selecting an item enables both buttons at once, with no event loop in between, as the
        // next checks show.
        tree()->topLevelItem(0)->setSelected(true);  // row "0" is a selection too
        QVERIFY(button("btn_browser")->isEnabled());
        QVERIFY(button("btn_flash")->isEnabled());
        // _get_selected maps the selected row back to its device record.
        QCOMPARE(w->discovery->_get_selected()->ip_address, std::string("192.168.1.37"));

        tree()->clearSelection();
        QVERIFY(!button("btn_browser")->isEnabled());
        QVERIFY(!button("btn_flash")->isEnabled());
        // With nothing selected, _get_selected returns an empty result.
        QVERIFY(!w->discovery->_get_selected());

        // A new discovery leaves no row selected, whatever was before.
        tree()->topLevelItem(1)->setSelected(true);
        discover(TWO_CONTROLLERS);
        // The row selected before this discovery no longer counts as selected.
        QVERIFY(!tree()->get_selected_index());
        QVERIFY(!button("btn_browser")->isEnabled());
        QVERIFY(!button("btn_flash")->isEnabled());

        // Nothing found: no rows, no message.
        discover({});
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QVERIFY(!button("btn_flash")->isEnabled());
        // An empty result leaves the status line empty rather than reporting that nothing was
        // found.
        QCOMPARE(w->status()->text(), QString());
    }

    void the_address_goes_into_the_flasher_form_only() {
        // The username is set first so the test can show that the lower flash button changes only
        // the address.
        w->frame->vars.username->set("operator");
        discover(TWO_CONTROLLERS);
        tree()->topLevelItem(0)->setSelected(true);
        // Pressing the flash button copies the selected controller's address into the shared
        // variable and the flasher's address field.
        QTest::mouseClick(button("btn_flash"), Qt::LeftButton);
        auto* field = w->child<QLineEdit>(w->flasher, "inp_ip");
        QCOMPARE(field->text(), QStringLiteral("192.168.1.37"));
        QCOMPARE(w->frame->vars.ip_address->get(), QStringLiteral("192.168.1.37"));
        QCOMPARE(w->frame->vars.username->get(), QStringLiteral("operator"));
    }

    void the_web_page_opens_by_plain_http_without_a_path() {
        discover(TWO_CONTROLLERS);
        // Called directly, since the button is disabled without a selection. Nothing is recorded.
        w->discovery->open_browser();  // no selection: nothing
        QVERIFY(w->browsed.empty());
        tree()->topLevelItem(0)->setSelected(true);
        QTest::mouseClick(button("btn_browser"), Qt::LeftButton);
        QCOMPARE(w->browsed, (std::vector<QString>{"http://192.168.1.37"}));
    }

    void a_failed_discovery_ends_discovering_and_keeps_the_rows() {
        discover(TWO_CONTROLLERS);
        // This discovery fails by throwing, and the panel must catch it.
        w->discovery->run_discovery = []() -> std::vector<discovery::device_data> {
            throw std::runtime_error("cannot bind to 192.168.1.2:30403");
        };
        QTest::mouseClick(button("btn_discovery"), Qt::LeftButton);
        // Even after a failure, the button comes back and the bar stops.
        QTRY_VERIFY(button("btn_discovery")->isEnabled());
        QVERIFY(!w->frame->get_progressbar()->animating());
        // The rows from the earlier successful discovery stay.
        QCOMPARE(tree()->topLevelItemCount(), 2);
        // The status line reads "Discovery failed: " plus the exception's message, in the error
        // colour.
        QCOMPARE(w->status()->text(), QStringLiteral("Discovery failed: cannot bind to 192.168.1.2:30403"));
        QCOMPARE(w->status_colour(), widgets::ERROR_COLOUR);
        // and the user can try again
        discover({});
        QCOMPARE(tree()->topLevelItemCount(), 0);
    }

    void the_context_menu_acts_on_the_row_under_the_pointer() {
        discover(TWO_CONTROLLERS);
        // The window must be shown and exposed so that a click at a screen position reaches the
        // tree.
        w->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(w->root));
        // The second row's rectangle, in viewport coordinates.
        const QRect second = tree()->visualItemRect(tree()->topLevelItem(1));
        // Through the window, as the window system delivers a click.
        QTest::mouseClick(w->root->windowHandle(), Qt::RightButton, {},
                          tree()->viewport()->mapTo(w->root.data(), second.center()));
        // The menu opens as the active popup, so it is waited for rather than expected at once.
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) texts << action->text() + (action->isEnabled() ? "" : " (off)");
        QCOMPARE(texts, (QStringList{"Copy address", "Open web page", "Flash several controllers…", "Export list…"}));
        // The first entry copies the address of the row under the pointer.
        menu->actions().at(0)->trigger();
        menu->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.1.38"));
        // The right click also selected that row, so the panel's selection follows the pointer.
        QCOMPARE(w->discovery->_get_selected()->ip_address, std::string("192.168.1.38"));

        // make_context_menu builds a menu for the current selection without showing it. Its second
        // entry opens the web page.
        auto again = w->discovery->make_context_menu();
        again->actions().at(1)->trigger();
        QCOMPARE(w->browsed, (std::vector<QString>{"http://192.168.1.38"}));
    }

    void the_context_menu_without_a_selection_offers_the_whole_list() {
        // Builds a menu from the panel's current state and lists its entries as the other test
        // does.
        const auto entries = [this] {
            QStringList texts;
            auto menu = w->discovery->make_context_menu();
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) texts << action->text() + (action->isEnabled() ? "" : " (off)");
            return texts;
        };
        // Before any discovery, only "Flash several controllers…" is enabled.
        QCOMPARE(entries(), (QStringList{"Copy address (off)", "Open web page (off)", "Flash several controllers…",
                                         "Export list… (off)"}));
        discover(TWO_CONTROLLERS);
        // Once rows exist, export is enabled without any selection, while the per-row entries stay
        // off.
        QCOMPARE(entries(), (QStringList{"Copy address (off)", "Open web page (off)", "Flash several controllers…",
                                         "Export list…"}));
    }

    void export_writes_the_list_as_discovery_csv_does() {
        // Exporting with no rows reports in the status line what to do.
        w->discovery->export_list();  // from the Tools menu before any discovery
        QCOMPARE(w->status()->text(), QStringLiteral("No controllers to export: find them first."));
        discover(TWO_CONTROLLERS);
        // Sorting the view leaves the file in the order found.
        tree()->sortByColumn(0, Qt::DescendingOrder);
        const QString path = w->dir.filePath(QStringLiteral("list.csv"));
        // The recording chooser returns this path as the user's pick.
        w->chooser_answer = path;
        w->discovery->export_list();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The header lists the record fields. A field holding quotes is wrapped in quotes with
        // each inner quote doubled, and the empty hardware version becomes an empty field.
        QCOMPARE(file.readAll(), QByteArray("ip_address,name,mac_address,hw_version,sw_version,device\n"
                                            "192.168.1.37,Boiler room,00:04:a3:12:34:56,3.5,1.23,VX\n"
                                            "192.168.1.38,\"<b>Hall</b> <a href=\"\"http://x\"\">link</a>\","
                                            "00:04:a3:12:34:56,,2.9,VX\n"));
        QCOMPARE(w->status()->text(), QStringLiteral("List exported to %1").arg(path));

        // Cancelled: nothing written; unwritable: said so.
        file.remove();
        // An empty chooser answer counts as cancelled, so no file is written.
        w->chooser_answer.clear();
        w->discovery->export_list();
        QVERIFY(!QFile::exists(path));
        // A path inside a folder that does not exist cannot be opened for writing.
        w->chooser_answer = w->dir.filePath(QStringLiteral("no-such-folder/list.csv"));
        w->discovery->export_list();
        QVERIFY(w->status()->text().startsWith(QStringLiteral("Cannot write ")));
        QCOMPARE(w->status_colour(), widgets::ERROR_COLOUR);
    }

    void addresses_sort_in_numeric_order() {
        discover({controller("10.0.0.10", "b", "", "1"), controller("10.0.0.9", "a", "", "1"),
                  controller("10.0.0.100", "c", "", "1")});
        auto* header = tree()->header();
        // Clicking the first header section sorts by address. The last parts are 9, 10 and 100,
        // which text order would put as 10, 100, 9.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
        QStringList order;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) order << tree()->topLevelItem(i)->text(0);
        QCOMPARE(order, (QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.100"}));
        tree()->topLevelItem(0)->setSelected(true);
        // After sorting, the top row still maps to its own record, the one named "a", not to the
        // first record found.
        QCOMPARE(w->discovery->_get_selected()->name, std::string("a"));
    }

    void closing_during_a_discovery_waits_for_it() {
        Gate gate;
        w->discovery->run_discovery = [&] {
            gate.wait();
            return TWO_CONTROLLERS;
        };
        QTest::mouseClick(button("btn_discovery"), Qt::LeftButton);
        // Opens the gate after 200 ms, so on_destroy is called while the discovery is still
        // blocked.
        std::thread late_replies([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gate.open();
        });
        w->frame->on_destroy();  // waits for the worker, and shows nothing of it
        late_replies.join();
        // The window is deleted once the held discovery has ended.
        QTRY_VERIFY(w->root.isNull());
    }
};

// Creates the application and runs each private slot in turn, with init before and cleanup after
// every one.
QTEST_MAIN(DiscoveryPanelTest)
#include "test_discovery_panel.moc"
