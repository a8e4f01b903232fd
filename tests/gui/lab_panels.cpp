// The window's panels with the real discovery, flash procedure and
// latest-firmware lookup, against the emulated controllers of the lab and
// the stand-in firmware server, on a real X display. Runs inside the lab's
// host namespace (see panels_lab.sh); saves a screenshot of each state under
// build/screenshots/.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "common/app.hpp"
#include "device/history/store.hpp"
#include "gui/fleet_dialog.hpp"
#include "gui/history_dialog.hpp"
#include "panel_fixture.hpp"
#include "platform/sha256.hpp"
#include "support/firmware_server.hpp"
#include "widgets/mtreeview.hpp"

using namespace vx;
using namespace vx::test;
namespace fs = std::filesystem;

namespace {

// Controllers of the lab's "flash" network (tests/lab/controllers.json).
const QString FL35 = QStringLiteral("10.77.6.10");  // TFTP after the bootloader start
// An HTTP upload; flash_a_file_over_http expects the bar's maximum to be 100 here.
const QString FL40 = QStringLiteral("10.77.6.14");  // HTTP upload
// Discovery must list this address with the name "Office" and "HW 3.5 | SW 1.16".
const QString OFFICE = QStringLiteral("10.77.1.10");  // on the discovered network
// TFTP through a relay that holds the transfer where the test says
// (tools/emulator/tftp_relay.hpp).
const QString FLHOLD = QStringLiteral("10.77.6.23");

QString screenshot_path(const QString& name) {
    const QString dir = QStringLiteral(VX_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

fs::path controller_folder(const std::string& controller) {
    const char* prefix = std::getenv("VX_LAB_PREFIX");
    // An unset or empty VX_LAB_PREFIX gives "vxl", so "flhold" resolves to
    // build/lab-vxl/controllers/flhold.
    return fs::path(VX_BINARY_DIR) / ("lab-" + std::string(prefix && *prefix ? prefix : "vxl")) / "controllers" /
           controller;
}

fs::path stored_file(const std::string& controller, const std::string& name) {
    // Where the emulated controller keeps a file it received.
    return controller_folder(controller) / "files" / name;
}

// The relay in front of the "flhold" controller keeps back the client's
// packets from `block` on (0: the write request) until told otherwise.
void hold_transfer_at(long block) {
    const fs::path folder = controller_folder("flhold");
    // The number goes to a ".part" file that is then renamed, so anyone reading "tftp-hold" sees
    // either no file or a complete number.
    std::ofstream(folder / "tftp-hold.part") << block << '\n';
    fs::rename(folder / "tftp-hold.part", folder / "tftp-hold");
}

void release_transfer() {
    std::error_code ignored;
    // The error_code overload makes a missing file harmless. This is called both during a test and
    // in cleanupTestCase.
    fs::remove(controller_folder("flhold") / "tftp-hold", ignored);
}

// The block the relay keeps back now, -1 for none.
long held_block() {
    std::ifstream in(controller_folder("flhold") / "tftp-held");
    long block = -1;
    // A missing file or one without a number gives -1.
    return in >> block ? block : -1;
}

std::string read_bytes(const fs::path& path) {
    // Reads the whole file in binary, for a byte-for-byte comparison.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Grabs the next message box into `file` and presses its button.
void grab_next_box(const QString& file, QString* message) {
    // The timer has no parent. It checks every 20 ms for a visible modal message box and deletes
    // itself after the first one.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, file, message] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        // The pause lets the box finish painting before it is grabbed.
        QTest::qWait(100);
        box->grab().save(file);
        *message = box->text();
        // `message` is written through the pointer, so the caller's string must outlive the box;
        // callers wait for it with QTRY_COMPARE.
        box->accept();
    });
    poll->start(20);
}

}  // namespace

// The slots run in the order declared and share one window and one server.
// every_flash_is_in_the_history counts on the four flashes that run before it.
class PanelsLab : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // An HTTPS server that publishes firmware files and their CA file for the latest-firmware
    // lookups.
    std::unique_ptr<testing::FirmwareServer> server;

    QPushButton* button(QWidget* panel, const char* name) { return w->child<QPushButton>(panel, name); }
    // The flasher is idle once flashing() is false; the wait gives up after 60 s.
    void wait_until_idle() { QTRY_VERIFY_WITH_TIMEOUT(!w->flasher->flashing(), 60000); }

    QString firmware(const QString& name, int size) {
        const QString path = w->dir.filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary);
        // The bytes depend on both the index and the size, so files of different sizes differ.
        // With size 1024, byte 0 is 0 and byte 1 is 7.
        for (int i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + size) & 0xff));
        return path;
    }

    // Flashes `file` to `address` and grabs the success box.
    void flash_and_expect_success(const QString& address, const QString& file, const QString& box_shot) {
        // Setting the shared variables updates the bound form fields as well.
        w->frame->vars.ip_address->set(address);
        w->frame->vars.firmware->set(file);
        QString message;
        // Clears any observer an earlier test installed (cancel_a_flash sets one).
        widgets::set_message_box_observer({});
        // Armed before the click, because the box appears while the flash is running.
        grab_next_box(box_shot, &message);
        QTest::mouseClick(button(w->flasher, "btn_flash"), Qt::LeftButton);
        wait_until_idle();
        // The box can come after the flasher is idle, hence the retrying comparison.
        QTRY_COMPARE_WITH_TIMEOUT(message, QStringLiteral("Successfully flashed the firmware to the device."), 10000);
        QVERIFY2(w->status()->text().startsWith(QStringLiteral("Uploaded firmware in ")),
                 qPrintable(w->status()->text()));
    }

private slots:
    void initTestCase() {
        // Without VX_PANELS_LAB the whole class is skipped, since the lab's addresses are
        // reachable only there.
        if (!std::getenv("VX_PANELS_LAB")) QSKIP("runs in the lab's host namespace only (panels_lab.sh)");
        server = std::make_unique<testing::FirmwareServer>();
        w = std::make_unique<Window>();
        // The panels get the real discovery and flash procedure in place of the window's defaults.
        w->discovery->run_discovery = gui::real_discovery();
        w->flasher->run_flash = gui::real_flash();
        firmware::LatestFirmwareSettings from_test_server;
        from_test_server.server_url = server->base_url();
        from_test_server.ca_file = server->ca_file().string();
        // Latest-firmware lookups go to the test server and trust its CA file.
        w->flasher->lookup_latest_firmware = gui::real_latest_firmware(from_test_server);
        w->frame->vars.username->set("admin");
        w->frame->vars.password->set("pulso");
        // A fixed size so every screenshot has the same frame.
        w->root->resize(1100, 480);
        w->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(w->root));
    }
    void cleanupTestCase() {
        // The hold is removed before the window goes away, so the relay is not left stopping
        // transfers.
        release_transfer();
        w.reset();
        server.reset();
    }

    void find_the_controllers_and_copy_an_address() {
        QTest::mouseClick(button(w->discovery, "btn_discovery"), Qt::LeftButton);
        // The pause makes the first screenshot show discovery still running.
        QTest::qWait(1000);
        w->root->grab().save(screenshot_path("discovering.png"));
        // Discovery is over once its button is enabled again.
        QTRY_VERIFY_WITH_TIMEOUT(button(w->discovery, "btn_discovery")->isEnabled(), 10000);
        auto* tree = w->discovery->tree;
        QTreeWidgetItem* office = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == OFFICE) office = tree->topLevelItem(i);
        QVERIFY2(office, "the office controller was not listed");
        QCOMPARE(office->text(1), QStringLiteral("Office"));
        QCOMPARE(office->text(4), QStringLiteral("HW 3.5 | SW 1.16"));
        office->setSelected(true);
        w->root->grab().save(screenshot_path("discovery-list.png"));
        // The discovery panel's flash button copies the selected address into the flasher's
        // address field.
        QTest::mouseClick(button(w->discovery, "btn_flash"), Qt::LeftButton);
        QCOMPARE(w->child<QLineEdit>(w->flasher, "inp_ip")->text(), OFFICE);
    }

    void flash_a_file_over_tftp_with_the_bar_moving() {
        // The relay holds the transfer three times, so the bar is seen
        // standing at two values on its way and at the last packet, however
        // fast the link.
        constexpr int KIB = 256;
        // 256 KiB are 262144 bytes, or 512 packets of 512 bytes, plus the empty last one, which
        // gives 513 = LAST_PACKET. The bar counts these blocks.
        constexpr long FIRST_HOLD = 100, SECOND_HOLD = 300, LAST_PACKET = KIB * 2 + 1;
        const QString file = firmware("panels-tftp.bin", KIB * 1024);
        w->frame->vars.ip_address->set(FLHOLD);
        w->frame->vars.firmware->set(file);
        QString message;
        widgets::set_message_box_observer({});
        grab_next_box(screenshot_path("success-box.png"), &message);

        // The bar's values as the upload goes, and a picture at the first hold.
        std::vector<int> values;
        auto* bar = w->frame->get_progressbar();
        QTimer watch;
        // Every 5 ms the watch records the bar's value, but only while the button shows
        // FLASHING_TEXT, and only when it differs from the last one recorded.
        connect(&watch, &QTimer::timeout, [&] {
            if (button(w->flasher, "btn_flash")->text() != gui::FLASHING_TEXT) return;
            const int value = bar->current_value();
            if (values.empty() || values.back() != value) values.push_back(value);
        });
        watch.start(5);
        const auto seen = [&values](long value) { return std::find(values.begin(), values.end(), value) != values.end(); };
        // Set before the click, so the relay stops at block 100 however fast the link is.
        hold_transfer_at(FIRST_HOLD);
        QTest::mouseClick(button(w->flasher, "btn_flash"), Qt::LeftButton);
        // The relay reports the block it holds; only then is the bar expected to reach that value.
        QTRY_COMPARE_WITH_TIMEOUT(held_block(), FIRST_HOLD, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(seen(FIRST_HOLD), 30000);
        QCOMPARE(button(w->flasher, "btn_flash")->text(), gui::FLASHING_TEXT);
        QCOMPARE(bar->maximum_value(), KIB * 2 + 1);  // 512-byte packets and the empty last one
        w->root->grab().save(screenshot_path("flashing-progress.png"));
        for (const long hold : {SECOND_HOLD, LAST_PACKET}) {
            // Moving the hold to a later block lets the transfer run on up to it.
            hold_transfer_at(hold);
            QTRY_COMPARE_WITH_TIMEOUT(held_block(), hold, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(seen(hold), 30000);
        }
        release_transfer();
        wait_until_idle();
        watch.stop();
        QVERIFY2(values.size() >= 3, qPrintable(QStringLiteral("the bar took %1 values").arg(values.size())));
        // Sorted means the bar never went backwards.
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QCOMPARE(values.back(), KIB * 2 + 1);
        QTRY_COMPARE_WITH_TIMEOUT(message, QStringLiteral("Successfully flashed the firmware to the device."), 10000);
        w->root->grab().save(screenshot_path("flashed.png"));
        QVERIFY(read_bytes(stored_file("flhold", "panels-tftp.bin")) == read_bytes(file.toStdString()));
        // A flashed file joins the list of known firmware files.
        QVERIFY(w->frame->vars.firmwares.contains(file));
    }

    void flash_a_file_over_http() {
        const QString file = firmware("panels-http.bin", 300 * 1024);
        flash_and_expect_success(FL40, file, screenshot_path("success-box-http.png"));
        // An HTTP upload shows a maximum of 100, not a count of TFTP blocks.
        QCOMPARE(w->frame->get_progressbar()->maximum_value(), 100);
    }

    void cancel_a_flash() {
        // The relay keeps the write request back: the flash waits for the
        // bootloader's answer, and the client's next copy of the request
        // carries the cancel.
        const QString file = firmware("panels-cancel.bin", 100 * 1024);
        w->frame->vars.ip_address->set(FLHOLD);
        w->frame->vars.firmware->set(file);
        widgets::set_message_box_observer([this](const widgets::MessageBoxRecord& box) { w->boxes.push_back(box); });
        auto* flash = button(w->flasher, "btn_flash");
        // 0 holds the write request itself, so no data block is sent.
        hold_transfer_at(0);
        QTest::mouseClick(flash, Qt::LeftButton);
        // The first click turns the button into the cancel button straight away.
        QCOMPARE(flash->text(), gui::CANCEL_TEXT);
        QTRY_COMPARE_WITH_TIMEOUT(held_block(), 0L, 60000);
        QTest::mouseClick(flash, Qt::LeftButton);
        // The second click asks to cancel, and the button says so at once.
        QCOMPARE(flash->text(), gui::CANCELLING_TEXT);
        w->root->grab().save(screenshot_path("cancelling.png"));
        // The flash ends while the request is still held; the hold is removed only after that.
        wait_until_idle();
        release_transfer();
        // A cancelled flash shows its status line and no message box, and the controller keeps no
        // file.
        QCOMPARE(w->status()->text(), QStringLiteral("Canceled flashing"));
        QVERIFY(w->boxes.empty());
        QVERIFY(!fs::exists(stored_file("flhold", "panels-cancel.bin")));
    }

    void get_the_latest_firmware_and_flash_it_from_the_dialog() {
        // 70 KiB of the byte 0x5a, published as vx35 firmware 1.30.
        const std::string bytes(70 * 1024, '\x5a');
        server->publish("vx35", "1.30", "vx35_1.30.bin", bytes);
        w->frame->vars.ip_address->set(FL35);
        widgets::set_message_box_observer({});
        QString message;
        grab_next_box(screenshot_path("success-box-latest.png"), &message);

        auto* poll = new QTimer;
        QString text;
        // The poll waits for the active window named "modal" once one of its widgets has the
        // focus, which happens after the dialog has been laid out.
        connect(poll, &QTimer::timeout, [poll, &text] {
            QWidget* dialog = QApplication::activeWindow();
            if (!dialog || dialog->objectName() != QLatin1String("modal") || !QApplication::focusWidget()) return;
            poll->stop();
            poll->deleteLater();
            QTest::qWait(100);
            dialog->grab().save(screenshot_path("latest-firmware-dialog.png"));
            text = dialog->findChild<QLabel*>("text")->text();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // "Flash", the default
        });
        poll->start(20);
        QTest::mouseClick(button(w->flasher, "btn_get_latest_firmware"), Qt::LeftButton);
        // The lookup runs beside the window; the dialog comes when it has answered.
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 20000);
        QVERIFY2(text.startsWith(QStringLiteral("Stable firmware 1.30 found for VX HW 3.5 (SW 1.16).")),
                 qPrintable(text));
        // The download lands in the flasher's firmware folder under its published name and becomes
        // the selected firmware.
        const QString downloaded = QDir(w->flasher->firmwares_dir).filePath(QStringLiteral("vx35_1.30.bin"));
        QCOMPARE(w->frame->vars.firmware->get(), downloaded);
        wait_until_idle();
        QTRY_COMPARE_WITH_TIMEOUT(message, QStringLiteral("Successfully flashed the firmware to the device."), 10000);
        // The file received over TFTP matches the published bytes.
        QVERIFY(read_bytes(stored_file("fl35", "vx35_1.30.bin")) == bytes);
        QVERIFY(w->frame->vars.firmwares.contains(downloaded));
    }

    // Every flash above left its record, newest first; the history dialog
    // shows them.
    void every_flash_is_in_the_history() {
        struct Expected {
            QString address, file, hw, before, transport, outcome;
        };
        const QString latest = QDir(w->flasher->firmwares_dir).filePath(QStringLiteral("vx35_1.30.bin"));
        const auto in_dir = [this](const char* name) { return w->dir.filePath(QString::fromLatin1(name)); };
        // Newest first: the latest-firmware flash, the cancelled one, the HTTP one, then the first
        // TFTP one.
        const Expected expected[] = {
            {FL35, latest, "3.5", "1.16", "tftp", "flashed"},
            {FLHOLD, in_dir("panels-cancel.bin"), "3.5", "1.16", "tftp", "interrupted"},
            {FL40, in_dir("panels-http.bin"), "4.0", "2.3", "http", "flashed"},
            {FLHOLD, in_dir("panels-tftp.bin"), "3.5", "1.16", "tftp", "flashed"},
        };
        // Shown as text when a comparison fails.
        const auto text = [](const std::optional<std::string>& value) {
            // An absent value reads "(none)", so it fails visibly against any expected text.
            return value ? QString::fromStdString(*value) : QStringLiteral("(none)");
        };
        const auto stored = history::Store(w->history_file()).query();
        QVERIFY(!stored.fault);
        QCOMPARE(stored.records.size(), std::size(expected));
        std::set<std::string> runs;
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            const history::FlashRecord& record = stored.records[i];
            const Expected& want = expected[i];
            const std::string file = want.file.toStdString();
            QCOMPARE(text(record.source), QStringLiteral("window"));
            QCOMPARE(text(record.ip_address), want.address);
            QCOMPARE(text(record.hw_version), want.hw);
            QCOMPARE(text(record.sw_version_before), want.before);
            QCOMPARE(text(record.transport), want.transport);
            QCOMPARE(text(record.outcome), want.outcome);
            QCOMPARE(text(record.firmware_file), want.file);
            // text() is applied to both sides, so a missing hash on one side cannot match.
            QCOMPARE(text(record.firmware_sha256), text(platform::sha256_of_file(file)));
            // A missing size becomes -1, which never equals a real file size.
            QCOMPARE(record.firmware_size.value_or(-1), static_cast<std::int64_t>(fs::file_size(file)));
            QCOMPARE(text(record.program_version), text(std::string(APP_VERSION)));
            QVERIFY(record.os_user && !record.os_user->empty());
            QVERIFY(record.started_at.ends_with('Z'));
            // The two times are compared as texts.
            QVERIFY(record.started_at <= record.ended_at);
            QVERIFY(record.duration_s);
            runs.insert(record.run_id);
        }
        // Four records with four different run identifiers.
        QCOMPARE(runs.size(), std::size(expected));  // each flash a run of its own

        // A fresh dialog reads the same history file the window writes.
        gui::HistoryDialog dialog(w->root, w->history_file());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.records().size(), std::size(expected));
        QVERIFY(dialog.grab().save(screenshot_path(QStringLiteral("history-dialog-after-flash.png"))));
    }

    // "Newest firmware for each model" in the fleet dialog: a 3.5 over TFTP
    // and a 4.0 over HTTP each get the newest file of its own model from the
    // stand-in server.
    void flash_the_newest_firmware_of_each_model_from_the_fleet_dialog() {
        // Distinct sizes and fill bytes for the two models, so each file can be told apart.
        const std::string vx35(90 * 1024, '\x35'), vx40(120 * 1024, '\x40');
        server->publish("vx35", "1.40", "vx35_1.40.bin", vx35);
        server->publish("vx40", "2.4", "vx40_2.4.bin", vx40);
        // Switched off and on: on their old versions, holding nothing.
        for (const char* address : {"10.77.6.123", "10.77.6.125"})
            QCOMPARE(std::system(("curl -sf -o /dev/null http://" + std::string(address) + "/lab/power_cycle").c_str()),
                     0);
        // Created with new and closed by request_close at the end.
        auto* dialog = new gui::FleetDialog(w->frame, {});
        dialog->latest_server.server_url = server->base_url();
        dialog->latest_server.ca_file = server->ca_file().string();
        dialog->firmwares_dir = w->dir.filePath(QStringLiteral("fleet-firmwares"));
        // Each address is added as a new row.
        QCOMPARE(dialog->add_address(QStringLiteral("10.77.6.123")), gui::AddResult::added);
        QCOMPARE(dialog->add_address(QStringLiteral("10.77.6.125")), gui::AddResult::added);
        dialog->set_newest_per_model(true);
        dialog->resize(1200, 420);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->start();
        QVERIFY(dialog->flashing());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->flashing(), 120000);
        QTest::qWait(100);
        dialog->grab().save(screenshot_path("fleet-newest-per-model.png"));
        // The title sums up the run: both flashed, none skipped or failed.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("VXTools - Flash several controllers: 2 flashed, 0 skipped, 0 failed"));
        auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("tree_fleet"));
        // Column 6 shows the file chosen for each row, with its version.
        QCOMPARE(tree->topLevelItem(0)->text(6), QStringLiteral("vx35_1.40.bin (1.40)"));
        QCOMPARE(tree->topLevelItem(1)->text(6), QStringLiteral("vx40_2.4.bin (2.4)"));
        QVERIFY(read_bytes(stored_file("mx35a", "vx35_1.40.bin")) == vx35);
        // The HTTP controller keeps its upload as "upload.bin"; the TFTP one keeps it under the
        // file's name.
        QVERIFY(read_bytes(controller_folder("mx40a") / "upload.bin") == vx40);
        dialog->request_close();
    }
};

// Creates the application and runs the slots in the order they are declared.
QTEST_MAIN(PanelsLab)
#include "lab_panels.moc"
