// The flasher panel against stand-ins for the flash procedure and the
// latest-firmware lookup that speak through the real progress channel.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "panel_fixture.hpp"
#include "widgets/modal.hpp"
#include "widgets/styles.hpp"

using namespace vx;
using namespace vx::test;
using Kind = widgets::MessageBoxRecord::Kind;

namespace {

// The fixed success text that every uploaded outcome carries and the status line is expected to
// show.
const QString SUCCESS_TEXT = QStringLiteral("Uploaded firmware in 1.2s with avg speed of 46 kbps.");

flash::FlashOutcome uploaded(const gui::FlashRequest& request) {
    // A successful result for the request's firmware, 1.25 s and 46 kbps. Its message is then
    // replaced by SUCCESS_TEXT so tests compare one fixed string.
    flash::flash_result result = flash::uploaded_result(request.firmware_path, 1.25, 46.0);
    result.msg = SUCCESS_TEXT.toStdString();
    return outcome_of(result);
}

// A failed outcome with the given kind, level and text, built the same way as the flash would
// build one.
flash::FlashOutcome ended(flash::FailureKind kind, std::string_view level, std::string_view text) {
    return outcome_of(flash::failed_result(kind, level, text));
}

// Runs `check` once a dialog of the application is up and has the focus.
void when_dialog_is_up(std::function<void(QWidget*)> check) {
    // Polling on the event loop still works while a modal dialog runs its own loop, which would
    // keep a plain call after the lookup from running.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, check] {
        QWidget* dialog = QApplication::activeWindow();
        // Waits until the active window is the dialog named "modal" and some widget has focus, so
        // key presses reach it.
        if (!dialog || dialog->objectName() != QLatin1String("modal") || !QApplication::focusWidget()) return;
        // Stops and frees the timer before running the check, so the check runs only once.
        poll->stop();
        poll->deleteLater();
        check(dialog);
    });
    poll->start(10);
}

}  // namespace

// One test object serves every slot. init gives each slot a new Window and a closed Gate, and
// cleanup opens the gate first.
class FlasherPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Held by pointer because a Gate, with its mutex and condition variable, can be neither copied
    // nor moved. A new one is made for each test.
    std::unique_ptr<Gate> gate;
    // Raised on the worker by the flash call and read on the test thread, so it is atomic. init
    // resets it because the test object outlives each slot.
    std::atomic<int> flashes{0};
    // Written by the flash call on the worker and read only after wait_until_idle, once that call
    // has returned.
    gui::FlashRequest last_request;

    QPushButton* flash_button() { return w->child<QPushButton>(w->flasher, "btn_flash"); }
    QComboBox* combo() { return w->child<QComboBox>(w->flasher, "cmb_firmware"); }
    widgets::ProgressBar* bar() { return w->frame->get_progressbar(); }

    // Sets only the firmware and the address, leaving the login as each test needs it.
    void fill_form(const QString& firmware) {
        w->frame->vars.firmware->set(firmware);
        w->frame->vars.ip_address->set("192.168.1.37");
    }
    void press_flash() { QTest::mouseClick(flash_button(), Qt::LeftButton); }
    // Asks for the latest firmware and waits until its answer has been shown
    // (a dialog answered by the test, or a box).
    void lookup_latest() {
        w->flasher->get_latest_firmware();
        // Up to 10 s, as the lookup and any dialog it shows run through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!w->flasher->looking_up(), 10000);
    }
    void wait_until_idle() { QTRY_VERIFY_WITH_TIMEOUT(!w->flasher->flashing(), 10000); }

    // A TFTP flash: messages of a three-packet upload once the gate opens.
    void tftp_flash_behind_gate() {
        // Records the request it was given, so a test can see which values the flash received.
        w->flasher->run_flash = [this](const gui::FlashRequest& request, flash::FlashContext& run) {
            ++flashes;
            last_request = request;
            run.print_msg(text_message("Checking device version before flashing..."));
            // The flash holds here after its first message, so a test can check the running state
            // and make edits before any packet arrives.
            gate->wait();
            // Three packets. The first also announces a transfer of three packets.
            for (int block = 1; block <= 3; ++block) send_packet(run, block, 3);
            return uploaded(request);
        };
    }

private slots:
    void init() {
        w = std::make_unique<Window>();
        gate = std::make_unique<Gate>();
        flashes = 0;
    }
    void cleanup() {
        // Opened before the window goes, so no worker is left blocked on it.
        gate->open();
        w.reset();
    }

    void an_empty_field_makes_the_form_invalid_data() {
        // Each row leaves one required field empty.
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("address");
        QTest::newRow("no firmware") << QString() << QStringLiteral("192.168.1.37");
        QTest::newRow("no address") << QStringLiteral("/tmp/fw.bin") << QString();
    }
    void an_empty_field_makes_the_form_invalid() {
        QFETCH(QString, firmware);
        QFETCH(QString, address);
        // Counts calls so the test can show that no flash started.
        w->flasher->run_flash = [this](const gui::FlashRequest& request, flash::FlashContext&) {
            ++flashes;
            return uploaded(request);
        };
        w->frame->vars.firmware->set(firmware);
        w->frame->vars.ip_address->set(address);
        // An empty username is valid, so the invalid form comes only from the row's empty field.
        w->frame->vars.username->set("");  // an empty login is accepted
        press_flash();
        QCOMPARE(w->status()->text(), QStringLiteral("Form is invalid"));
        QCOMPARE(w->status_colour(), widgets::ERROR_COLOUR);
        QCOMPARE(flash_button()->text(), gui::FLASH_BUTTON_TEXT);
        QVERIFY(!w->flasher->flashing());
        // Gives any wrongly started worker time to call the flash before the count is checked.
        QTest::qWait(100);
        QCOMPARE(flashes.load(), 0);
    }

    void the_button_follows_a_tftp_flash_to_its_success() {
        const QString firmware = w->firmware_file("fw.bin");
        fill_form(firmware);
        w->frame->vars.username->set("admin");
        w->frame->vars.password->set("secret");
        tftp_flash_behind_gate();

        QString button_at_box;
        int bar_maximum_at_box = 0;
        // Replaces the fixture's observer to also capture the button text and the bar's maximum
        // when the box appears. It still records the box.
        widgets::set_message_box_observer([&](const widgets::MessageBoxRecord& box) {
            w->boxes.push_back(box);
            button_at_box = flash_button()->text();
            bar_maximum_at_box = bar()->maximum_value();
        });

        press_flash();
        // Before any packet arrives, the button offers Cancel and stays enabled, and the bar
        // animates without a known size.
        QCOMPARE(flash_button()->text(), gui::CANCEL_TEXT);
        QVERIFY(flash_button()->isEnabled());
        QCOMPARE(bar()->mode(), widgets::ProgressBar::Mode::indeterminate);
        QVERIFY(bar()->animating());
        // A text message from the flash is shown in the status line.
        QTRY_COMPARE(w->status()->text(), QStringLiteral("Checking device version before flashing..."));

        // Edits during the flash do not reach it.
        w->frame->vars.ip_address->set("10.9.9.9");
        gate->open();
        wait_until_idle();
        // The flash received the values from the time of the press, login included.
        QCOMPARE(last_request.ip_address, std::string("192.168.1.37"));
        QCOMPARE(last_request.firmware_path, firmware.toStdString());
        QCOMPARE(last_request.username, std::string("admin"));
        QCOMPARE(last_request.password, std::string("secret"));

        QCOMPARE(w->status()->text(), SUCCESS_TEXT);
        QCOMPARE(w->status_colour(), widgets::SUCCESS_COLOUR);
        QCOMPARE(flash_button()->text(), gui::FLASH_BUTTON_TEXT);
        QVERIFY(flash_button()->isEnabled());
        // The bar returns to determinate mode, 100 steps, value zero.
        QCOMPARE(bar()->mode(), widgets::ProgressBar::Mode::determinate);
        QCOMPARE(bar()->maximum_value(), 100);
        QCOMPARE(bar()->current_value(), 0);
        QVERIFY(!bar()->animating());
        QCOMPARE(w->boxes.size(), size_t{1});
        QCOMPARE(w->boxes[0].kind, Kind::information);
        QCOMPARE(w->boxes[0].title, QStringLiteral("VXTools"));
        QCOMPARE(w->boxes[0].message, QStringLiteral("Successfully flashed the firmware to the device."));
        // The panel was ready again before the box came up.
        QCOMPARE(button_at_box, gui::FLASH_BUTTON_TEXT);
        QCOMPARE(bar_maximum_at_box, 100);
        // A successful flash marks the settings as needing to be written.
        QVERIFY(w->frame->config_dirty);
        // No progress messages are left waiting to be shown.
        QVERIFY(!w->flasher->progress_pending());
    }

    void the_first_data_packet_turns_the_button_into_flashing() {
        fill_form(w->firmware_file("fw.bin"));
        Gate after_first_packet;
        w->flasher->run_flash = [&](const gui::FlashRequest& request, flash::FlashContext& run) {
            // The first packet starts a transfer of 12 packets.
            send_packet(run, 1, 12);
            send_packet(run, 2, 12);
            after_first_packet.wait();
            return uploaded(request);
        };
        press_flash();
        // Once the transfer starts, the button shows Flashing and cannot be pressed.
        QTRY_COMPARE(flash_button()->text(), gui::FLASHING_TEXT);
        QVERIFY(!flash_button()->isEnabled());
        QCOMPARE(bar()->mode(), widgets::ProgressBar::Mode::determinate);
        // The bar's maximum becomes the packet count, 12, and its value follows the last block, 2.
        QCOMPARE(bar()->maximum_value(), 12);
        QTRY_COMPARE(bar()->current_value(), 2);
        // Progress is shown as "Packet <block>/<packets>".
        QCOMPARE(w->status()->text(), QStringLiteral("Packet 2/12"));
        after_first_packet.open();
        wait_until_idle();
    }

    void a_cancel_during_identification_ends_without_a_box() {
        fill_form(w->firmware_file("fw.bin"));
        w->flasher->run_flash = [this](const gui::FlashRequest&,
                                       flash::FlashContext& run) -> flash::FlashOutcome {
            ++flashes;
            // The flash call holds until the window raises the cancel request.
            wait_for_cancel_request(run);
            return ended(flash::FailureKind::cancelled, "INFO", "Canceled flashing");
        };
        press_flash();
        QCOMPARE(flash_button()->text(), gui::CANCEL_TEXT);
        // The second press is the cancel, which disables the button until the flash ends.
        press_flash();
        QCOMPARE(flash_button()->text(), gui::CANCELLING_TEXT);
        QVERIFY(!flash_button()->isEnabled());
        wait_until_idle();
        QCOMPARE(w->status()->text(), QStringLiteral("Canceled flashing"));
        // A cancelled outcome at INFO level is shown in the default colour, with no box.
        QCOMPARE(w->status_colour(), widgets::DEFAULT_COLOUR);
        QVERIFY(w->boxes.empty());
        // The cancel request is cleared once the flash has ended.
        QVERIFY(!w->flasher->cancel_requested());
        QCOMPARE(flash_button()->text(), gui::FLASH_BUTTON_TEXT);
        // A cancelled flash does not add its firmware to the list.
        QVERIFY(!w->frame->vars.firmwares.contains(w->frame->vars.firmware->get()));

        // The next flash runs normally: the request did not carry over.
        w->flasher->run_flash = [](const gui::FlashRequest& request, flash::FlashContext& run) {
            // Succeeds only if the new flash's context has no cancel request raised.
            return run.cancel.cancelled() ? ended(flash::FailureKind::cancelled, "INFO", "Canceled flashing")
                                          : uploaded(request);
        };
        press_flash();
        wait_until_idle();
        QCOMPARE(w->status()->text(), SUCCESS_TEXT);
        QCOMPARE(w->boxes.size(), size_t{1});
        QCOMPARE(w->boxes[0].kind, Kind::information);
    }

    void a_cancel_has_no_effect_on_an_http_flash() {
        fill_form(w->firmware_file("fw.bin"));
        Gate upload_done;
        w->flasher->run_flash = [&](const gui::FlashRequest& request, flash::FlashContext& run) {
            // A cancel asked for during identification does not stop this flash.
            wait_for_cancel_request(run);  // identification goes on regardless
            // A transfer counted in bytes, 4096 of them.
            run.print_msg(flash::TransferStarted{4096, flash::Unit::bytes});
            upload_done.wait();
            run.print_msg(flash::TransferProgress{4096, 4096, flash::Unit::bytes});
            return uploaded(request);
        };
        press_flash();
        press_flash();
        QCOMPARE(flash_button()->text(), gui::CANCELLING_TEXT);
        // The upload begins although a cancel was asked for.
        QTRY_COMPARE(flash_button()->text(), gui::FLASHING_TEXT);
        QVERIFY(!flash_button()->isEnabled());
        // The bar's maximum becomes the byte count.
        QCOMPARE(bar()->maximum_value(), 4096);
        // Pressing is impossible now; a late cancel only shows "Cancelling ..."
        w->flasher->cancel_flash();
        QCOMPARE(flash_button()->text(), gui::CANCELLING_TEXT);
        upload_done.open();
        wait_until_idle();
        // The upload ends with the normal success text and box, and the cancel request is cleared.
        QCOMPARE(w->status()->text(), SUCCESS_TEXT);
        QCOMPARE(w->boxes.size(), size_t{1});
        QCOMPARE(w->boxes[0].kind, Kind::information);
        QVERIFY(!w->flasher->cancel_requested());
    }

    void an_unsuccessful_flash_shows_its_text_and_the_error_box() {
        fill_form(w->firmware_file("fw.bin"));
        w->flasher->run_flash = [](const gui::FlashRequest&, flash::FlashContext& run) -> flash::FlashOutcome {
            // An ERROR-level message during the flash. The status line must end with the outcome's
            // text, not this one.
            run.print_msg(text_message("Failed to enable bootloader via HTTP: timed out", "ERROR"));
            return ended(flash::FailureKind::transfer_timed_out, "ERROR", "Unable to connect with device. Try again.");
        };
        press_flash();
        wait_until_idle();
        QCOMPARE(w->status()->text(), QStringLiteral("Unable to connect with device. Try again."));
        QCOMPARE(w->status_colour(), widgets::ERROR_COLOUR);
        QCOMPARE(w->boxes.size(), size_t{1});
        // The box shows one general failure text, while the status line keeps the detailed one.
        QCOMPARE(w->boxes[0].kind, Kind::error);
        QCOMPARE(w->boxes[0].title, QStringLiteral("VXTools"));
        QCOMPARE(w->boxes[0].message, QStringLiteral("Failed to flash the firmware to the device."));
        // A failed flash neither lists its firmware nor marks the settings for writing.
        QVERIFY(w->frame->vars.firmwares.isEmpty());
        QVERIFY(!w->frame->config_dirty);
    }

    void a_flash_task_that_fails_leaves_the_panel_ready() {
        fill_form(w->firmware_file("fw.bin"));
        w->flasher->run_flash = [](const gui::FlashRequest&, flash::FlashContext& run) -> flash::FlashOutcome {
            send_packet(run, 1, 3);
            // The flash call throws after the transfer has started.
            throw std::runtime_error("TFTP error 2: Access violation");
        };
        press_flash();
        // A cancel request is raised before the failure arrives.
        press_flash();  // a cancel request, which the failure must not leave behind
        wait_until_idle();
        // The status line reads "Flashing failed: " plus the exception's message, in the error
        // colour, and no box appears.
        QCOMPARE(w->status()->text(), QStringLiteral("Flashing failed: TFTP error 2: Access violation"));
        QCOMPARE(w->status_colour(), widgets::ERROR_COLOUR);
        QVERIFY(w->boxes.empty());
        QVERIFY(!w->flasher->cancel_requested());
        QCOMPARE(flash_button()->text(), gui::FLASH_BUTTON_TEXT);
        QVERIFY(flash_button()->isEnabled());
        // The bar goes back from the three-packet maximum to 100 and stops.
        QCOMPARE(bar()->maximum_value(), 100);
        QVERIFY(!bar()->animating());
    }

    void queued_messages_are_shown_before_the_result() {
        fill_form(w->firmware_file("fw.bin"));
        w->flasher->run_flash = [](const gui::FlashRequest& request, flash::FlashContext& run) {
            // Everything is put before the first poll could take it.
            run.print_msg(text_message("Preparing device for flashing..."));
            for (int block = 1; block <= 40; ++block) send_packet(run, block, 40);
            // The message carries no text, so it leaves the status line as it was.
            run.print_msg(flash::StageReached{flash::Stage::uploading});  // no text: the status line keeps its text
            return uploaded(request);
        };
        press_flash();
        wait_until_idle();
        // All queued messages were drained before the result was shown, so the status line ends
        // with the result, not a packet count.
        QVERIFY(!w->flasher->progress_pending());
        QCOMPARE(w->status()->text(), SUCCESS_TEXT);
    }

    void a_new_firmware_path_is_added_once() {
        const QString known = w->firmware_file("known.bin");
        w->frame->vars.firmware->set(known);
        // update_firmwares lists the current path only if it is not listed yet, so calling it
        // twice gives one entry.
        w->flasher->update_firmwares();
        w->flasher->update_firmwares();
        QCOMPARE(combo()->count(), 1);

        // A chosen file is shown, but not listed until it has been flashed.
        const QString chosen = w->firmware_file("chosen.bin");
        w->chooser_answer = chosen;
        // The select button asks the recording chooser, which returns the chosen path.
        QTest::mouseClick(w->child<QPushButton>(w->flasher, "btn_firmware_select"), Qt::LeftButton);
        QCOMPARE(w->frame->vars.firmware->get(), chosen);
        QCOMPARE(combo()->currentText(), chosen);
        QCOMPARE(combo()->count(), 1);

        w->frame->vars.ip_address->set("192.168.1.37");
        w->flasher->run_flash = [](const gui::FlashRequest& request, flash::FlashContext&) {
            return uploaded(request);
        };
        // Two successful flashes of the chosen file list it only once.
        for (int round = 0; round < 2; ++round) {
            press_flash();
            wait_until_idle();
        }
        // Paths are kept in the order they were added.
        QCOMPARE(w->frame->vars.firmwares, (QStringList{known, chosen}));
        QCOMPARE(combo()->count(), 2);
        QCOMPARE(combo()->itemText(1), chosen);
        QCOMPARE(combo()->currentText(), chosen);

        // Picking an entry sets the shared path; a cancelled chooser changes nothing.
        combo()->setCurrentIndex(0);
        QCOMPARE(w->frame->vars.firmware->get(), known);
        w->chooser_answer.clear();
        // An empty chooser answer is a cancel and leaves the path as it was.
        w->flasher->select_local_file();
        QCOMPARE(w->frame->vars.firmware->get(), known);
    }

    void the_form_is_bound_both_ways() {
        auto* ip = w->child<QLineEdit>(w->flasher, "inp_ip");
        auto* password = w->child<QLineEdit>(w->flasher, "inp_password");
        // Setting the shared variable updates the field, and typing in the field updates the
        // variable.
        w->frame->vars.ip_address->set("10.1.2.3");
        QCOMPARE(ip->text(), QStringLiteral("10.1.2.3"));
        ip->clear();
        QTest::keyClicks(ip, "192.168.7.7");
        QCOMPARE(w->frame->vars.ip_address->get(), QStringLiteral("192.168.7.7"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The firmware combo's text cannot be typed into, so the path changes only by picking or
        // choosing.
        QVERIFY(combo()->lineEdit()->isReadOnly());
        QTest::keyClicks(combo()->lineEdit(), "typed");
        QVERIFY(!w->frame->vars.firmware->get().contains("typed"));
        // get_variables reads the form as it stands.
        const auto form = w->flasher->get_variables();
        QCOMPARE(form.ip_address, std::string("192.168.7.7"));
    }

    void closing_during_a_flash_waits_and_does_not_add_the_path() {
        const QString firmware = w->firmware_file("fw.bin");
        fill_form(firmware);
        std::atomic<bool> ended{false};
        w->flasher->run_flash = [&](const gui::FlashRequest& request, flash::FlashContext& run) {
            // Holds until the close raises the cancel request, then on the gate to act as an
            // upload that goes on anyway.
            wait_for_cancel_request(run);
            gate->wait();  // an HTTP upload runs on, whatever the cancel
            ended = true;
            return uploaded(request);
        };
        press_flash();
        // A changed username and a set config_dirty flag make the close write the settings, so the
        // saved file can be checked.
        w->frame->vars.username->set("operator");  // so that the settings are written
        w->frame->config_dirty = true;
        // A close during a flash first asks for a cancel rather than destroying the window at
        // once.
        w->root->close();  // the close box's request
        QCOMPARE(flash_button()->text(), gui::CANCELLING_TEXT);

        // While the close sequence waits for the upload, the window answers.
        int ticks = 0;
        // The timer only ticks if the event loop keeps running while the close waits for the
        // flash.
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
        heartbeat.start(5);
        QTRY_VERIFY(ticks >= 5);
        // The window still exists and the flash has not ended.
        QVERIFY(!w->root.isNull());
        QVERIFY(!ended.load());

        // Once the upload returns, the close goes on and the window is deleted without showing a
        // box.
        gate->open();
        QTRY_VERIFY(w->root.isNull());
        QVERIFY(ended.load());
        QVERIFY(w->boxes.empty());

        QFile file(w->settings_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto saved = nlohmann::json::parse(file.readAll().toStdString());
        // The settings were written on close. The firmware list is empty because a flash that ends
        // during the close does not add its path.
        QCOMPARE(saved["username"], "operator");
        QCOMPARE(saved["firmwares"], nlohmann::json::array());
    }

    void the_latest_firmware_dialog_flashes_with_return() {
        w->frame->vars.ip_address->set("192.168.1.37");
        w->frame->vars.username->set("admin");
        const QString downloaded = w->firmware_file("vx35_2.10.bin");
        gui::FlashRequest looked_up;
        std::string folder;
        // The lookup receives the form's login and the panel's firmware folder.
        w->flasher->lookup_latest_firmware = [&](const gui::FlashRequest& login, const std::string& firmwares) {
            looked_up = login;
            folder = firmwares;
            firmware::LatestFirmwareResult report;
            report.ok = true;
            // A record describing the latest firmware: device, versions, tag, changelog,
            // downloaded file path and the new software version.
            report.record = nlohmann::ordered_json{{"device", "VX"},
                                                   {"hw_version", "3.5"},
                                                   {"sw_version", "2.02"},
                                                   {"fw_tag", "vx35"},
                                                   {"fw_changelog", "https://www.vexaboard.example/changelog/vx35/"},
                                                   {"path", downloaded.toStdString()},
                                                   {"new_sw", "2.10"}};
            return report;
        };
        tftp_flash_behind_gate();
        w->root->show();
        // The window must be active so the dialog can take the focus that when_dialog_is_up waits
        // for.
        QVERIFY(QTest::qWaitForWindowActive(w->root));

        QString title, text, focused;
        // Reads the dialog's title, text and focused widget, then presses Return on that widget.
        when_dialog_is_up([&](QWidget* dialog) {
            title = dialog->windowTitle();
            text = dialog->findChild<QLabel*>("text")->text();
            focused = QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        lookup_latest();

        QCOMPARE(looked_up.ip_address, std::string("192.168.1.37"));
        QCOMPARE(folder, w->flasher->firmwares_dir.toStdString());
        QCOMPARE(title, QStringLiteral("VXTools - Flasher"));
        // The text is built from new_sw, device, hw_version and sw_version, followed by a fixed
        // warning.
        QCOMPARE(text, QStringLiteral("Stable firmware 2.10 found for VX HW 3.5 (SW 2.02).\n\nBefore flashing the "
                                      "firmware, read the list of changes to see if it will be necessary to update "
                                      "the settings on the device afterwards."));
        // The Flash button, named action1, has the focus, so Return flashes.
        QCOMPARE(focused, QStringLiteral("action1"));  // "Flash"
        // Choosing Flash sets the firmware path to the downloaded file and starts the flash before
        // the lookup is done.
        QCOMPARE(w->frame->vars.firmware->get(), downloaded);
        QCOMPARE(flash_button()->text(), gui::CANCEL_TEXT);  // started at once
        gate->open();
        wait_until_idle();
        QCOMPARE(QString::fromStdString(last_request.firmware_path), downloaded);
        // The downloaded file is listed after its flash succeeds.
        QVERIFY(w->frame->vars.firmwares.contains(downloaded));
    }

    void view_changelog_keeps_the_dialog_and_cancel_changes_nothing() {
        w->frame->vars.firmware->set("/old/fw.bin");
        w->flasher->lookup_latest_firmware = [](const gui::FlashRequest&, const std::string&) {
            // The fields in order are ok, record and message, with no message here.
            return firmware::LatestFirmwareResult{
                true,
                nlohmann::ordered_json{{"device", "VX"}, {"hw_version", "4.0"}, {"sw_version", "1.0"},
                                       {"fw_changelog", "https://www.vexaboard.example/changelog/vx40/"},
                                       {"path", "/new/fw.bin"}, {"new_sw", "1.1"}},
                std::nullopt};
        };
        w->root->show();
        QVERIFY(QTest::qWaitForWindowActive(w->root));
        bool open_after_changelog = false;
        when_dialog_is_up([&](QWidget* dialog) {
            // action0 opens the changelog in the browser and leaves the dialog open. action2 then
            // dismisses it.
            QTest::mouseClick(dialog->findChild<QPushButton*>("action0"), Qt::LeftButton);
            open_after_changelog = dialog->isVisible();
            QTest::mouseClick(dialog->findChild<QPushButton*>("action2"), Qt::LeftButton);
        });
        lookup_latest();
        QVERIFY(open_after_changelog);
        QCOMPARE(w->browsed, (std::vector<QString>{"https://www.vexaboard.example/changelog/vx40/"}));
        // Dismissing the dialog keeps the old firmware path and starts no flash.
        QCOMPARE(w->frame->vars.firmware->get(), QStringLiteral("/old/fw.bin"));
        QVERIFY(!w->flasher->flashing());
    }

    void a_failed_lookup_shows_an_error_box_data() {
        QTest::addColumn<bool>("raises");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("message") << false << QStringLiteral("Cannot get information about latest firmware")
                                 << QStringLiteral("Cannot get information about latest firmware");
        // No message gives a box with empty text.
        QTest::newRow("no message") << false << QString() << QString();
        // A thrown exception shows its message.
        QTest::newRow("failure") << true << QStringLiteral("HTTP status 500") << QStringLiteral("HTTP status 500");
    }
    void a_failed_lookup_shows_an_error_box() {
        QFETCH(bool, raises);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // Captured by reference: the lookup runs and ends inside lookup_latest, while these values
        // are still alive.
        w->flasher->lookup_latest_firmware = [&](const gui::FlashRequest&, const std::string&) {
            if (raises) throw std::runtime_error(message.toStdString());
            firmware::LatestFirmwareResult report;
            if (!message.isEmpty()) report.message = message.toStdString();
            return report;
        };
        lookup_latest();
        QCOMPARE(w->boxes.size(), size_t{1});
        QCOMPARE(w->boxes[0].kind, Kind::error);
        // Lookup errors use the flasher's title, unlike flash results.
        QCOMPARE(w->boxes[0].title, QStringLiteral("VXTools - Flasher"));
        QCOMPARE(w->boxes[0].message, shown);
        QVERIFY(!w->flasher->flashing());
    }

    void the_dialog_flash_cancels_a_running_flash() {
        fill_form(w->firmware_file("fw.bin"));
        w->flasher->run_flash = [this](const gui::FlashRequest&, flash::FlashContext& run) -> flash::FlashOutcome {
            wait_for_cancel_request(run);
            // Keeps the flash running until the test has seen the button after the dialog's Flash.
            gate->wait();  // until the button has been seen
            return ended(flash::FailureKind::cancelled, "INFO", "Canceled flashing");
        };
        press_flash();
        w->flasher->lookup_latest_firmware = [](const gui::FlashRequest&, const std::string&) {
            // A record with only a device, a path and a new version is still enough for the
            // dialog.
            return firmware::LatestFirmwareResult{
                true, nlohmann::ordered_json{{"device", "VX"}, {"path", "/new/fw.bin"}, {"new_sw", "1.1"}}, {}};
        };
        w->root->show();
        QVERIFY(QTest::qWaitForWindowActive(w->root));
        // Choosing Flash while a flash runs raises the cancel on the running one.
        when_dialog_is_up([](QWidget* dialog) { dialog->findChild<QPushButton*>("action1")->click(); });
        lookup_latest();
        // The running flash is being cancelled, and it ends with its cancelled text.
        QCOMPARE(flash_button()->text(), gui::CANCELLING_TEXT);
        gate->open();
        wait_until_idle();
        QCOMPARE(w->status()->text(), QStringLiteral("Canceled flashing"));
    }

    void tab_walks_the_form_in_reading_order() {
        w->root->show();
        QVERIFY(QTest::qWaitForWindowActive(w->root));
        combo()->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        // Six Tab presses walk seven widgets, from the combo to the flash button.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"cmb_firmware", "btn_firmware_select", "btn_get_latest_firmware", "inp_ip",
                                     "inp_username", "inp_password", "btn_flash"}));
        // Return on the focused flash button presses it.
        w->frame->vars.ip_address->set("");
        QTest::keyClick(flash_button(), Qt::Key_Return);
        QCOMPARE(w->status()->text(), QStringLiteral("Form is invalid"));
    }

    void the_window_answers_while_the_firmware_server_holds_its_reply() {
        w->frame->vars.ip_address->set("192.168.1.37");
        Gate reply;
        w->flasher->lookup_latest_firmware = [&](const gui::FlashRequest&, const std::string&) {
            reply.wait();  // the server has not answered yet
            // A failed result with a message, built by the result type's own factory.
            return firmware::LatestFirmwareResult::failure(std::string("Cannot get information about latest firmware"));
        };
        w->flasher->get_latest_firmware();
        // Looking up is already true when the call returns, so the lookup runs off the UI thread.
        QVERIFY(w->flasher->looking_up());
        int ticks = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
        heartbeat.start(5);
        QTRY_VERIFY(ticks >= 5);  // a UI thread held by the lookup would never get here
        // No box appears while the reply is held.
        QVERIFY(w->boxes.empty());
        reply.open();
        QTRY_VERIFY(!w->flasher->looking_up());
        QCOMPARE(w->boxes.size(), size_t{1});
        QCOMPARE(w->boxes[0].message, QStringLiteral("Cannot get information about latest firmware"));
    }

    void texts_from_outside_stay_text() {
        // The status line takes device texts as plain text, so markup is shown and not rendered.
        QCOMPARE(w->status()->textFormat(), Qt::PlainText);
        // A real box: its labels must not take markup.
        widgets::set_message_box_observer({});
        QList<Qt::TextFormat> formats;
        // Polls for the active modal message box, records the format of each non-empty label, then
        // closes the box so show_error can return.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &formats] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll->stop();
            poll->deleteLater();
            for (auto* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty()) formats << label->textFormat();
            box->done(0);
        });
        poll->start(10);
        // show_error returns only after the box has been closed, so the formats are filled in by
        // then.
        widgets::show_error(w->root, "VXTools", "<a href=\"http://evil\">click</a>", "<b>detail</b>");
        // Both non-empty labels are plain text, so neither the message nor the detail is rendered
        // as markup.
        QCOMPARE(formats.size(), 2);
        for (auto format : formats) QCOMPARE(format, Qt::PlainText);
    }
};

// Creates the application and runs every private slot, with each _data row run as its own case.
QTEST_MAIN(FlasherPanelTest)
#include "test_flasher_panel.moc"
