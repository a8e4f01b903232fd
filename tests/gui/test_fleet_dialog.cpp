// The dialog that flashes several controllers, against stand-ins for the
// controllers' flash and identification.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "device/firmware/selection.hpp"
#include "gui/fleet_dialog.hpp"
#include "panel_fixture.hpp"
#include "widgets/styles.hpp"

using namespace vx;
using namespace vx::test;

namespace {

// Builds one discovery record in which only the address, name and software version vary. Every
// record therefore has the same MAC address, device type and hardware version 3.5, which is why a
// row reads "HW 3.5 | SW <sw>".
discovery::device_data controller(const std::string& ip, const std::string& name, const std::string& sw) {
    discovery::device_data data;
    data.ip_address = ip;
    data.name = name;
    data.mac_address = "00:04:a3:12:34:56";
    data.device = "VX";
    data.hw_version = "3.5";
    data.sw_version = sw;
    return data;
}

const std::vector<discovery::device_data> FOUND = {
    controller("10.0.0.9", "Boiler room", "1.16"),
    controller("10.0.0.10", "Hall 3", "1.16"),
    controller("10.0.0.11", "Gate", "1.20"),
};

// The controllers as the stand-in calls see them: each answers with its
// version, and after a flash with "1.20". One may refuse the flash; one may
// hold its flash until released or interrupted.
class Controllers {
public:
    // Flashes to these addresses fail with bootloader_not_reached after the first packet. Flash
    // threads read this set without the mutex, so tests fill it before Start is clicked.
    std::set<std::string> refusing;
    // The flash to this address blocks after packet 1 until release() is called or the run's
    // cancel token is interrupted. An empty string matches no address.
    std::string held;

    // Cleanup calls this so that a held flash can end before the window is destroyed.
    void release() { released_ = true; }
    bool holding() const { return holding_; }
    int flashes() const { return flashes_; }

    // The lambdas capture this, so the Controllers object must outlive every run that uses the
    // returned seam. Cleanup therefore resets it only after the window and the deferred deletes
    // are gone.
    fleet::RunSeam seam() {
        fleet::RunSeam seam;
        // A zero verify_interval keeps the runs here from waiting on that interval.
        seam.job.verify_interval = std::chrono::duration<double>(0);
        seam.environment = [this] {
            flash::FlashEnvironment env;
            env.identify = [this](std::string_view ip, std::string_view, std::string_view,
                                  const CancelToken&) -> std::optional<model::device_info> {
                // Locked because flash inserts into flashed_ from the run's worker threads while
                // identify reads it.
                std::lock_guard lock(mutex_);
                model::device_info info;
                info.hw_version = "3.5";
                const bool flashed = flashed_.count(std::string(ip)) > 0;
                const bool already_new = ip == "10.0.0.11";
                info.sw_version = flashed || already_new ? "1.20" : "1.16";
                return info;
            };
            return env;
        };
        seam.job.flash = [this](flash::FlashContext& context, std::string_view, std::string_view ip, std::string_view,
                                std::string_view) {
            // Counted before the hold or the refusal check, so an interrupted or refused flash
            // still counts as one attempt.
            ++flashes_;
            // Packet 1 of 8 is sent before the hold, so a held controller's row shows "Packet 1/8"
            // and a progress bar at 1 of 8 while it waits.
            send_packet(context, 1, 8);
            if (ip == held) {
                holding_ = true;
                // Polls the atomics every 2 ms, so either release() or an interruption from Cancel
                // all, a confirmed close or the window's destruction ends the wait.
                while (!released_ && !context.cancel.interrupted())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                holding_ = false;
                // Only an interrupted hold returns here. A release falls through to the refusal
                // check and then finishes the flash.
                if (context.cancel.interrupted()) return flash::failed_result(flash::FailureKind::interrupted, flash::LEVEL_ERROR, "Flashing interrupted");
            }
            // Checked after the hold, so an address that is both held and refusing waits first and
            // then fails.
            if (refusing.count(std::string(ip))) return flash::failed_result(flash::FailureKind::bootloader_not_reached, flash::LEVEL_ERROR,
                                            "Failed to enable bootloader");
            // Sends the last packet, then records the address under the lock so that later
            // identify calls report 1.20 for it.
            send_packet(context, 8, 8);
            std::lock_guard lock(mutex_);
            flashed_.insert(std::string(ip));
            return flash::uploaded_result("firmware.bin", 1.0, 100.0);
        };
        return seam;
    }

private:
    // Guards flashed_, which identify and flash touch from different threads.
    std::mutex mutex_;
    std::set<std::string> flashed_;
    // These are atomic because the test thread sets released_ and polls holding_ and flashes_
    // while flash threads write them.
    std::atomic<bool> released_{false};
    std::atomic<bool> holding_{false};
    std::atomic<int> flashes_{0};
};

}  // namespace

// Drives the dialog through its child widgets, found by object name, the way a user would, and
// checks the widgets and the dialog's model.
class FleetDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Kept in a unique_ptr so cleanup can destroy it after the window, whose dialog holds a seam
    // pointing into it.
    std::unique_ptr<Controllers> controllers;
    // QPointer turns null once the dialog is deleted, which the close test waits for.
    QPointer<gui::FleetDialog> dialog;
    QString firmware;

    template <class T>
    T* field(const char* name) {
        // Returns null when no child of type T has that object name.
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) { return field<QPushButton>(name); }
    QTreeWidget* tree() { return field<QTreeWidget>("tree_fleet"); }
    QString message() { return field<QLabel>("lbl_fleet_message")->text(); }
    QTreeWidgetItem* row(int index) { return tree()->topLevelItem(index); }
    // Column 0 of the rows the filter leaves visible, in tree order.
    QStringList shown_addresses() {
        QStringList shown;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (!row(i)->isHidden()) shown << row(i)->text(0);
        return shown;
    }
    // Unlike shown_addresses, this includes hidden rows, so it shows what a filtered select all or
    // none left checked.
    QStringList checked_addresses() {
        QStringList checked;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (row(i)->checkState(0) == Qt::Checked) checked << row(i)->text(0);
        return checked;
    }

    // The dialog opened from the list's context menu after a discovery.
    void open(const std::vector<discovery::device_data>& found = FOUND) {
        // Discovery returns the given list. The QTRY waits until the panel has listed every record
        // before the menu is built.
        w->discovery->run_discovery = [found] { return found; };
        w->discovery->start_discovery();
        QTRY_COMPARE(w->discovery->devices.size(), found.size());
        auto menu = w->discovery->make_context_menu();
        // Takes the fourth context-menu action. The text comparison stops the test before
        // triggering if the menu order changes.
        QAction* action = menu->actions().at(3);
        QCOMPARE(action->text(), QStringLiteral("Flash several controllers…"));
        action->trigger();
        dialog = w->discovery->fleet_dialog();
        QVERIFY(dialog);
        // The seam is set before any Start click, so every run in these tests goes through
        // Controllers.
        dialog->seam = controllers->seam();
    }

    // flashing() turning false marks the end of a run. The 30-second limit bounds a run that never
    // ends.
    void wait_for_end() { QTRY_VERIFY_WITH_TIMEOUT(!dialog->flashing(), 30000); }

private slots:
    void init() {
        // Each test function gets a fresh Controllers and Window, so no held flash, address list
        // or dialog carries over.
        controllers = std::make_unique<Controllers>();
        w = std::make_unique<Window>();
        // Presets the flasher form's firmware, username and password, which the dialog is expected
        // to copy into its own fields.
        firmware = w->firmware_file(QStringLiteral("fleet.bin"));
        w->frame->vars.firmware->set(firmware);
        w->frame->vars.username->set(QStringLiteral("operator"));
        w->frame->vars.password->set(QStringLiteral("s3cret"));
    }
    void cleanup() {
        // Releases any held flash first, then destroys the window and flushes deferred deletes so
        // the dialog is gone before Controllers, whose seam it still holds.
        controllers->release();
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        controllers.reset();
    }

    void opens_with_every_controller_checked_and_the_flasher_form() {
        open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("VXTools - Flash several controllers"));
        QVERIFY(dialog->isModal());
        // Every row starts checked, so the checked list equals the shown list.
        QCOMPARE(shown_addresses(), (QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.11"}));
        QCOMPARE(checked_addresses(), shown_addresses());
        QCOMPARE(row(1)->text(1), QStringLiteral("Hall 3"));
        QCOMPARE(row(1)->text(2), QStringLiteral("HW 3.5 | SW 1.16"));
        QCOMPARE(field<QComboBox>("cmb_fleet_firmware")->currentText(), firmware);
        QCOMPARE(field<QLineEdit>("inp_fleet_username")->text(), QStringLiteral("operator"));
        auto* password = field<QLineEdit>("inp_fleet_password");
        QCOMPARE(password->text(), QStringLiteral("s3cret"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        auto* jobs = field<QSpinBox>("spn_jobs");
        QCOMPARE(jobs->value(), 4);
        QCOMPARE(jobs->minimum(), 1);
        QCOMPARE(jobs->maximum(), flash::MAX_JOBS);
        QVERIFY(field<QCheckBox>("chk_confirm")->isChecked());
        QCOMPARE(field<QLineEdit>("inp_skip_version")->text(), QString());
        QVERIFY(button("btn_start")->isEnabled());
        QVERIFY(!button("btn_cancel_all")->isEnabled());
        QVERIFY(button("btn_close")->isEnabled());
        QCOMPARE(message(), QStringLiteral("3 of 3 controllers checked"));

        // Options mirror the form: fleet mode, verification on because chk_confirm is checked, no
        // skip version because the field is empty, and the combo's file.
        const flash::FlashOptions options = dialog->options();
        QVERIFY(options.fleet);
        QVERIFY(options.verifies());
        QVERIFY(!options.skip_if_version);
        QCOMPARE(options.firmware, firmware.toStdString());

        // The Tools menu opens the same dialog rather than a second one.
        w->discovery->open_fleet_dialog();
        // A second open returns the same dialog object instead of creating another.
        QCOMPARE(w->discovery->fleet_dialog(), dialog.data());
    }

    void filter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << "" << QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.11"};
        QTest::newRow("name, any case") << "boiler" << QStringList{"10.0.0.9"};
        QTest::newRow("address") << "10.0.0.1" << QStringList{"10.0.0.10", "10.0.0.11"};
        QTest::newRow("version") << "SW 1.20" << QStringList{"10.0.0.11"};
        QTest::newRow("blanks around") << "  hall " << QStringList{"10.0.0.10"};
        QTest::newRow("nothing") << "kitchen" << QStringList{};
    }

    void filter() {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        open();
        // Types the filter one key at a time, so the check is on the state after the last
        // keystroke.
        QTest::keyClicks(field<QLineEdit>("inp_filter"), filter);
        QCOMPARE(shown_addresses(), shown);
    }

    void select_all_and_none_touch_the_rows_shown_only() {
        open();
        QTest::mouseClick(button("btn_select_none"), Qt::LeftButton);
        QVERIFY(checked_addresses().isEmpty());
        QCOMPARE(message(), QStringLiteral("0 of 3 controllers checked"));

        // With .9 hidden, select all checks only .10 and .11. Clearing the filter shows .9 still
        // unchecked.
        dialog->set_filter(QStringLiteral("10.0.0.1"));
        QTest::mouseClick(button("btn_select_all"), Qt::LeftButton);
        dialog->set_filter({});
        QCOMPARE(checked_addresses(), (QStringList{"10.0.0.10", "10.0.0.11"}));

        // A click on a box counts as well.
        row(0)->setCheckState(0, Qt::Checked);
        // Ticking row 0 directly reaches the model, giving 3. Select none under the "gate" filter
        // then unchecks only .11, leaving 2.
        QCOMPARE(dialog->list().checked_count(), std::size_t{3});
        dialog->set_filter(QStringLiteral("gate"));
        QTest::mouseClick(button("btn_select_none"), Qt::LeftButton);
        QCOMPARE(dialog->list().checked_count(), std::size_t{2});
    }

    // A new address or a trimmed host name is appended and checked. An address already listed is
    // checked without a duplicate. An octet above 255, characters outside a host name, and empty
    // text are rejected with the input quoted.
    void add_address_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("shown");
        const QStringList found{"10.0.0.9", "10.0.0.10", "10.0.0.11"};
        QTest::newRow("address") << "192.168.1.50" << int(gui::AddResult::added) << (found + QStringList{"192.168.1.50"})
                                 << "4 of 4 controllers checked";
        QTest::newRow("host name, blanks") << " boiler-2.site.example " << int(gui::AddResult::added)
                                           << (found + QStringList{"boiler-2.site.example"})
                                           << "4 of 4 controllers checked";
        QTest::newRow("already listed") << "10.0.0.10" << int(gui::AddResult::already_listed) << found
                                        << "10.0.0.10 is already listed and now checked.";
        QTest::newRow("octet too big") << "10.0.0.300" << int(gui::AddResult::invalid) << found
                                       << "Not an address or host name: \"10.0.0.300\"";
        QTest::newRow("shell characters") << "x;rm -rf /" << int(gui::AddResult::invalid) << found
                                          << "Not an address or host name: \"x;rm -rf /\"";
        QTest::newRow("empty") << "" << int(gui::AddResult::invalid) << found << "Not an address or host name: \"\"";
    }

    void add_address() {
        QFETCH(QString, typed);
        QFETCH(int, result);
        QFETCH(QStringList, listed);
        QFETCH(QString, shown);
        open();
        // Everything is unchecked first, so the count afterwards is exactly what adding checked: 1
        // when added or already listed, and 0 when rejected.
        QTest::mouseClick(button("btn_select_none"), Qt::LeftButton);
        dialog->ask_address = [typed] { return std::optional<QString>(typed); };
        QTest::mouseClick(button("btn_add_address"), Qt::LeftButton);
        QStringList addresses;
        // Compares the model's rows and the visible tree rows against the same list, so both must
        // stay in step.
        for (const auto& r : dialog->list().rows()) addresses << QString::fromStdString(r.target.shown_address());
        QCOMPARE(addresses, listed);
        QCOMPARE(shown_addresses(), listed);
        if (result != int(gui::AddResult::invalid)) QCOMPARE(dialog->list().checked_count(), std::size_t{1});
        else QCOMPARE(dialog->list().checked_count(), std::size_t{0});
        // After select none, only the new address is checked, so an added row gives "1 of 4"
        // rather than the "4 of 4" in the data.
        if (result == int(gui::AddResult::added)) shown = QStringLiteral("1 of 4 controllers checked");
        QCOMPARE(message(), shown);
    }

    void start_is_refused_without_a_file_or_a_checked_controller() {
        open();
        QTest::mouseClick(button("btn_select_none"), Qt::LeftButton);
        QTest::mouseClick(button("btn_start"), Qt::LeftButton);
        QCOMPARE(message(), QStringLiteral("Check at least one controller first."));
        // A refusal paints the message label in the error colour.
        QCOMPARE(field<QLabel>("lbl_fleet_message")->palette().color(QPalette::WindowText), widgets::ERROR_COLOUR);

        QTest::mouseClick(button("btn_select_all"), Qt::LeftButton);
        // Points the combo at a file the test directory does not hold, so Start refuses before any
        // flash.
        field<QComboBox>("cmb_fleet_firmware")->lineEdit()->setText(w->dir.filePath(QStringLiteral("gone.bin")));
        QTest::mouseClick(button("btn_start"), Qt::LeftButton);
        QCOMPARE(message(), QStringLiteral("Choose a firmware file first."));
        QVERIFY(!dialog->flashing());
        QCOMPARE(controllers->flashes(), 0);

        // The chooser is the flasher's.
        w->chooser_answer = firmware;
        // The window's chooser returns chooser_answer, so the select button fills the combo with
        // that file.
        QTest::mouseClick(button("btn_fleet_firmware_select"), Qt::LeftButton);
        QCOMPARE(field<QComboBox>("cmb_fleet_firmware")->currentText(), firmware);
    }

    void a_run_shows_each_controller_then_the_summary() {
        open();
        dialog->ask_address = [] { return std::optional<QString>("10.0.0.12"); };
        QTest::mouseClick(button("btn_add_address"), Qt::LeftButton);
        controllers->refusing = {"10.0.0.12"};
        controllers->held = "10.0.0.10";
        field<QLineEdit>("inp_skip_version")->setText(QStringLiteral("1.20"));
        QTest::mouseClick(button("btn_start"), Qt::LeftButton);

        // Running: the form is closed, one controller is held in its flash.
        QVERIFY(dialog->flashing());
        QVERIFY(!button("btn_start")->isEnabled());
        QVERIFY(button("btn_cancel_all")->isEnabled());
        QVERIFY(!field<QSpinBox>("spn_jobs")->isEnabled());
        QVERIFY(!field<QLineEdit>("inp_fleet_password")->isEnabled());
        // While running, the job count, credentials, Start and the row check boxes are locked, and
        // only Cancel all is enabled.
        QVERIFY(!(row(0)->flags() & Qt::ItemIsUserCheckable));
        QTRY_VERIFY(controllers->holding());
        QTRY_COMPARE(row(1)->text(3), QStringLiteral("Packet 1/8"));
        // Column 4 carries a progress bar widget whose range follows the packet count, here 1 of
        // 8.
        auto* bar = qobject_cast<QProgressBar*>(tree()->itemWidget(row(1), 4));
        QVERIFY(bar && bar->isVisibleTo(dialog));
        QCOMPARE(bar->maximum(), 8);
        QCOMPARE(bar->value(), 1);
        // Row 0 finishes while row 1 is still held, which shows the jobs run concurrently. Column
        // 5 shows the version identify reported after the flash.
        QTRY_COMPARE(row(0)->text(3), QStringLiteral("Flashed"));
        QCOMPARE(row(0)->text(5), QStringLiteral("1.20"));
        QVERIFY(dialog->flashing());

        controllers->release();
        wait_for_end();
        QCOMPARE(row(1)->text(3), QStringLiteral("Flashed"));
        QCOMPARE(row(2)->text(3), QStringLiteral("already on 1.20"));
        QCOMPARE(row(3)->text(3), QStringLiteral("Failed to enable bootloader"));
        // Two flashed (.9 and .10), one skipped (.11) and one failed (.12), also added to the
        // window title.
        QCOMPARE(message(), QStringLiteral("2 flashed, 1 skipped, 1 failed"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("VXTools - Flash several controllers: 2 flashed, 1 skipped, 1 failed"));
        // Across all six columns, the failed row is painted in the error colour while a flashed
        // row keeps no brush.
        for (int column = 0; column < 6; ++column) {
            QCOMPARE(row(3)->foreground(column).color(), widgets::ERROR_COLOUR);
            QVERIFY(row(1)->foreground(column).style() == Qt::NoBrush);
        }
        QVERIFY(button("btn_start")->isEnabled());
        QVERIFY(!button("btn_cancel_all")->isEnabled());

        // The file joins the flasher's list, to be kept with the settings.
        QVERIFY(w->frame->vars.firmwares.contains(firmware));
        QVERIFY(w->frame->config_dirty);
    }

    void one_file_for_several_models_is_named_and_asked_about() {
        auto mixed = FOUND;
        mixed[0].fw_tag = "vx35";
        mixed[1].fw_tag = "vx40";
        mixed[1].hw_version = "4.0";
        mixed[2].fw_tag = "vx35";
        open(mixed);
        // Two fw_tag values among the checked rows produce a per-model count in the message and
        // the file name in column 6 of each row.
        QCOMPARE(message(), QStringLiteral("3 of 3 controllers checked, of several models (vx35: 2, vx40: 1): one "
                                           "file for all would go into each"));
        QCOMPARE(row(1)->text(6), QStringLiteral("fleet.bin"));
        QStringList asked;
        bool answer = false;
        // Records the model summary passed in. An answer of false declines, so no flash starts.
        dialog->confirm_one_file_for_models = [&](const QString& models) {
            asked << models;
            return answer;
        };
        button("btn_start")->click();
        QCOMPARE(asked, QStringList{QStringLiteral("vx35: 2, vx40: 1")});
        QVERIFY(!dialog->flashing());
        QCOMPARE(controllers->flashes(), 0);

        // One model checked: nothing to ask.
        row(1)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(message(), QStringLiteral("2 of 3 controllers checked"));
        QCOMPARE(row(1)->text(6), QString());
        answer = true;
        row(1)->setCheckState(0, Qt::Checked);
        // With two models checked again, the question is asked a second time. A true answer runs
        // all three, including .11, since no skip version is set.
        button("btn_start")->click();
        QCOMPARE(asked.size(), 2);
        wait_for_end();
        QCOMPARE(controllers->flashes(), 3);
    }

    void the_newest_of_each_model_needs_no_file() {
        open();
        // Choosing the newest per model disables the file controls and puts a chooser with latest
        // sources into the options instead of a file. Column 6 stays blank until each file is
        // chosen, and turning the option off restores the combo's file.
        dialog->set_newest_per_model(true);
        QVERIFY(!field<QComboBox>("cmb_fleet_firmware")->isEnabled());
        QVERIFY(!button("btn_fleet_firmware_select")->isEnabled());
        QCOMPARE(row(0)->text(6), QString());  // known once chosen
        const flash::FlashOptions options = dialog->options();
        QVERIFY(options.chooser);
        QVERIFY(options.chooser->sources().latest);
        QVERIFY(options.firmware.empty());
        dialog->set_newest_per_model(false);
        QVERIFY(field<QComboBox>("cmb_fleet_firmware")->isEnabled());
        QCOMPARE(row(0)->text(6), QStringLiteral("fleet.bin"));
    }

    void cancel_all_interrupts_the_run() {
        open();
        controllers->held = "10.0.0.9";
        // One job with .9 held: Cancel all interrupts .9 during its hold and the other two never
        // start. That gives 3 interrupted and one flash attempt, the firmware list stays
        // unchanged, and the dialog remains open.
        field<QSpinBox>("spn_jobs")->setValue(1);
        QTest::mouseClick(button("btn_start"), Qt::LeftButton);
        QTRY_VERIFY(controllers->holding());
        QTest::mouseClick(button("btn_cancel_all"), Qt::LeftButton);
        wait_for_end();
        QCOMPARE(message(), QStringLiteral("0 flashed, 0 skipped, 0 failed, 3 interrupted"));
        QCOMPARE(row(0)->text(3), QStringLiteral("Flashing interrupted"));
        QCOMPARE(row(1)->text(3), QStringLiteral("Interrupted before it started"));
        QCOMPARE(controllers->flashes(), 1);
        QVERIFY(!w->frame->vars.firmwares.contains(firmware));  // nothing was flashed
        QVERIFY(dialog->isVisible());
    }

    void closing_while_running_asks_first() {
        open();
        controllers->held = "10.0.0.9";
        QTest::mouseClick(button("btn_start"), Qt::LeftButton);
        QTRY_VERIFY(controllers->holding());

        int asked = 0;
        // The first close is refused, so the run and the hold continue. Escape triggers the second
        // confirmation, which is accepted: the hold is interrupted, the dialog deletes itself once
        // the run ends, and the panel no longer returns it.
        dialog->confirm_cancel = [&asked] { return ++asked > 1; };  // "No", then "Yes"
        QTest::mouseClick(button("btn_close"), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QVERIFY(dialog->flashing());
        QVERIFY(controllers->holding());

        QTest::keyClick(dialog, Qt::Key_Escape);  // as the window's close box
        QCOMPARE(asked, 2);
        QTRY_VERIFY(dialog.isNull());  // once the run has ended
        QVERIFY(!controllers->holding());
        QVERIFY(!w->discovery->fleet_dialog());
    }

    void closing_the_window_stops_the_run() {
        open();
        controllers->held = "10.0.0.9";
        QTest::mouseClick(button("btn_start"), Qt::LeftButton);
        QTRY_VERIFY(controllers->holding());
        // Destroying the window while a flash is held interrupts the hold, and the window's root
        // object is deleted.
        w->frame->on_destroy();
        QTRY_VERIFY(w->root.isNull());
        QVERIFY(!controllers->holding());
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(FleetDialogTest)
#include "test_fleet_dialog.moc"
