// The main frame: its layout, status colours, the disabled-button background,
// the menus and Help boxes, the worker, the progress bar and the close sequence.
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gui/flash_state.hpp"
#include "gui_test_support.hpp"
#include "widgets/browser.hpp"
#include "widgets/message_box.hpp"
#include "widgets/styles.hpp"

using vx::test::FakeStore;
using vx::test::Window;
using vx::widgets::MessageBoxRecord;

namespace {

// Stands in the flasher panel's place to see the close sequence's request.
class FlashingPanel final : public QFrame, public vx::gui::FlashState {
public:
    // Takes the object name "flash" so the frame finds it where the real panel used to be.
    explicit FlashingPanel(QWidget* parent) : QFrame(parent) { setObjectName(QStringLiteral("flash")); }
    // running starts true so a close sees a flash in progress; cancels counts the cancel requests.
    bool flashing() const override { return running; }
    void cancel_flash() override { ++cancels; }
    bool running = true;
    int cancels = 0;
};

}  // namespace

// Each test builds a Window on a settings file in dir_ and a FakeStore; message boxes and browser
// openings go to observers and are recorded rather than shown.
class TestMainFrame final : public QObject {
    Q_OBJECT
private slots:
    // The observers push every message box and opened address into members, cleared first so each
    // test sees only its own.
    void init() {
        boxes_.clear();
        opened_.clear();
        vx::widgets::set_message_box_observer([this](const MessageBoxRecord& box) { boxes_.push_back(box); });
        vx::widgets::set_browser_observer([this](const QString& address) { opened_ << address; });
        QVERIFY(dir_.isValid());
    }
    // Removing the observers puts normal boxes and browser calls back.
    void cleanup() {
        vx::widgets::set_message_box_observer({});
        vx::widgets::set_browser_observer({});
    }

    void layout_and_names() {
        Window window(config(), std::make_shared<FakeStore>());
        QCOMPARE(window.root->minimumSize(), QSize(1048, 372));
        auto* grid = qobject_cast<QGridLayout*>(window.frame->layout());
        QVERIFY(grid);
        QCOMPARE(grid->contentsMargins(), QMargins(5, 5, 5, 5));
        // Expected grid cells: column 1 holds no widget, and its stretch of 0 leaves the width to
        // columns 0 and 2.
        const struct { const char* name; int row, column, column_span; } cells[] = {
            {"discovery", 0, 0, 1}, {"flash", 0, 2, 1}, {"status_label", 1, 0, 3}, {"progressbar", 2, 0, 3}};
        for (const auto& cell : cells) {
            // Only direct children of the frame count, so a widget with the same name deeper down
            // cannot pass the check.
            auto* child = window.frame->findChild<QWidget*>(cell.name, Qt::FindDirectChildrenOnly);
            QVERIFY2(child, cell.name);
            int row, column, row_span, column_span;
            grid->getItemPosition(grid->indexOf(child), &row, &column, &row_span, &column_span);
            QCOMPARE(row, cell.row);
            QCOMPARE(column, cell.column);
            QCOMPARE(column_span, cell.column_span);
        }
        QCOMPARE(grid->columnStretch(0), 1);
        QCOMPARE(grid->columnStretch(1), 0);
        QCOMPARE(grid->columnStretch(2), 1);
        QCOMPARE(window.frame->status_label()->text(), QString());
        QCOMPARE(window.frame->get_progressbar()->mode(), vx::widgets::ProgressBar::Mode::determinate);
        QVERIFY(!window.frame->config_dirty);
        QVERIFY(!window.frame->exiting);
        // Six images must be loaded and none may be null; the failing key is printed.
        QCOMPARE(window.frame->images.size(), 6);
        for (auto it = window.frame->images.cbegin(); it != window.frame->images.cend(); ++it)
            QVERIFY2(!it.value().isNull(), qPrintable(it.key()));
        QVERIFY(!window.root->windowIcon().isNull());
    }

    // Only the exact upper-case ERROR and SUCCESS pick their own colours; any other level, empty
    // or lower-case, falls back to the grey used for INFO.
    void set_status_colours_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("colour");
        QTest::newRow("ERROR") << "ERROR" << "#ef2c1e";
        QTest::newRow("SUCCESS") << "SUCCESS" << "#47984a";
        QTest::newRow("INFO") << "INFO" << "#717171";
        QTest::newRow("empty") << "" << "#717171";
        QTest::newRow("lower-case error") << "error" << "#717171";
    }
    void set_status_colours() {
        QFETCH(QString, level);
        QFETCH(QString, colour);
        Window window(config(), std::make_shared<FakeStore>());
        window.frame->set_status(QStringLiteral("Packet 3/9"), level);
        QCOMPARE(window.frame->status_label()->text(), QStringLiteral("Packet 3/9"));
        QCOMPARE(window.frame->status_label()->palette().color(QPalette::WindowText).name(), colour);
        // With no level given, the grey is used even right after a coloured status.
        window.frame->set_status(QStringLiteral("no level"));
        QCOMPARE(window.frame->status_label()->palette().color(QPalette::WindowText).name(), QStringLiteral("#717171"));
    }

    // The rows pin the boundary: exactly the bound gives the darker grey, a longer version or one
    // that sorts after it gives the lighter one, and every other system gets the darker one.
    void disabled_background_data() {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("colour");
        QTest::newRow("Windows 11") << "Windows" << "10.0.22631" << "#f9f9f9";
        QTest::newRow("Server 2022") << "Windows" << "10.0.20348" << "#f9f9f9";
        QTest::newRow("Windows 10") << "Windows" << "10.0.19045" << "#cccccc";
        QTest::newRow("Windows 7 sorts after") << "Windows" << "6.1.7601" << "#f9f9f9";
        QTest::newRow("exactly the bound") << "Windows" << "10.0.20" << "#cccccc";
        QTest::newRow("longer than the bound") << "Windows" << "10.0.20.1" << "#f9f9f9";
        QTest::newRow("Linux") << "Linux" << "10.0.22631" << "#cccccc";
        QTest::newRow("Darwin") << "Darwin" << "23.1.0" << "#cccccc";
    }
    void disabled_background() {
        QFETCH(QString, os);
        QFETCH(QString, version);
        QFETCH(QString, colour);
        QCOMPARE(vx::widgets::choose_disabled_background(os, version).name(), colour);
        // The frame asks the operating system once and applies the choice to buttons.
        Window window(config(), std::make_shared<FakeStore>(), [&] { return vx::gui::OsInfo{os, version}; });
        // The injected OS query decides the frame's colour, and a disabled button created after
        // the frame picks that colour up once it is polished.
        QCOMPARE(window.frame->disabled_background().name(), colour);
        QPushButton button;
        button.setEnabled(false);
        button.ensurePolished();  // as on show
        QCOMPARE(button.palette().color(QPalette::Disabled, QPalette::Button).name(), colour);
    }

    void menus() {
        Window window(config(), std::make_shared<FakeStore>());
        auto* bar = window.root->findChild<QMenuBar*>();
        QVERIFY(bar);
        QStringList titles;
        for (QAction* action : bar->actions()) titles << action->text();
        QCOMPARE(titles, (QStringList{"File", "Tools", "Help"}));

        // Writes a menu out as lines: "-" for a separator, otherwise the text, with " (off)" added
        // to disabled entries.
        const auto entries = [](QMenu* menu) {
            QStringList texts;
            for (QAction* action : menu->actions())
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
            return texts;
        };
        auto* file = bar->actions()[0]->menu();
        auto* tools = bar->actions()[1]->menu();
        auto* help = bar->actions()[2]->menu();
        QVERIFY(!file->isTearOffEnabled());
        QVERIFY(!tools->isTearOffEnabled());
        QVERIFY(!help->isTearOffEnabled());
        // Preferences is listed but disabled.
        QCOMPARE(entries(file), (QStringList{"Preferences (off)", "-", "Exit"}));
        QCOMPARE(entries(tools), (QStringList{"Flash several controllers…", "Export list…", "Flash history…"}));
        QCOMPARE(entries(help), (QStringList{"View license", "-", "Check for updates", "-", "About"}));

        // Separators count as actions, so index 4 is About: one information box whose detail
        // starts with the version line and ends with a newline.
        help->actions()[4]->trigger();
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].kind, MessageBoxRecord::Kind::information);
        QCOMPARE(boxes_[0].title, QStringLiteral("VXTools"));
        QCOMPARE(boxes_[0].message, QStringLiteral("VXTools"));
        QVERIFY(boxes_[0].detail.startsWith(QStringLiteral("Version: 1.3.2\nAuthor: ")));
        QVERIFY(boxes_[0].detail.endsWith('\n'));

        // Index 0 is the license box; its detail contains the program name exactly twice.
        help->actions()[0]->trigger();
        QCOMPARE(boxes_.size(), 2u);
        QCOMPARE(boxes_[1].message, QStringLiteral("VXTools license agreement:"));
        QCOMPARE(boxes_[1].detail.count(QStringLiteral("VXTools")), 2);

        // Index 2, Check for updates, opens the default download page through the browser hook.
        help->actions()[2]->trigger();
        QCOMPARE(opened_, QStringList{"https://www.vexaboard.example/vxtools/"});

        // "Exit" runs the close sequence.
        file->actions()[2]->trigger();
        // Exit sets exiting at once; the window is gone only after settle lets the deferred close
        // run.
        QVERIFY(window.frame->exiting);
        Window::settle();
        QVERIFY(window.root.isNull());
    }

    // A download_page setting is used when it is an https page; the file-scheme row falls back to
    // the default page.
    void download_page_setting_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("page");
        QTest::newRow("default") << "{}" << "https://www.vexaboard.example/vxtools/";
        QTest::newRow("moved") << R"({"download_page": "https://mirror.example/vxtools/"})"
                               << "https://mirror.example/vxtools/";
        QTest::newRow("not https") << R"({"download_page": "file:///etc/passwd"})"
                                   << "https://www.vexaboard.example/vxtools/";
    }
    void download_page_setting() {
        QFETCH(QString, file);
        QFETCH(QString, page);
        // Overwrites the settings file before the Window reads it.
        QFile out(config());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file.toUtf8());
        out.close();
        Window window(config(), std::make_shared<FakeStore>());
        window.frame->check_for_updates();
        QCOMPARE(opened_, QStringList{page});
    }

    void worker_runs_in_order_and_posts_to_the_ui_thread() {
        Window window(config(), std::make_shared<FakeStore>());
        std::vector<int> order;
        int delivered = 0;
        bool on_ui_thread = true;
        for (int i = 0; i < 3; ++i) {
            // Task i sleeps longer the smaller i is (60, 40, then 20 ms), so parallel workers
            // would finish in reverse order; finishing in submit order shows they run one at a
            // time.
            window.frame->executor.submit<int>(
                [i, &order] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (3 - i)));
                    order.push_back(i);  // one worker: no two tasks at once
                    return i;
                },
                [&](vx::gui::TaskOutcome<int> outcome) {
                    // Completions must run on the application's main thread; once one does not,
                    // the flag stays false.
                    on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
                    // delivered counts completions, so values arriving as 0, 1, 2 also show that
                    // completions keep submit order.
                    QCOMPARE(outcome.value.value_or(-1), delivered);
                    ++delivered;
                });
        }
        std::exception_ptr failure;
        // A task that throws hands its exception over in outcome.error instead of a value.
        window.frame->executor.submit<int>([]() -> int { throw std::runtime_error("socket"); },
                                           [&](vx::gui::TaskOutcome<int> outcome) { failure = outcome.error; });
        // Runs the event loop until the failure arrives; the checks after it show the three
        // earlier tasks had completed.
        QTRY_VERIFY(failure != nullptr);
        QCOMPARE(delivered, 3);
        QCOMPARE(order, (std::vector<int>{0, 1, 2}));
        QVERIFY(on_ui_thread);
    }

    void close_waits_for_the_worker_and_drops_its_completion() {
        Window window(config(), std::make_shared<FakeStore>());
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
        std::atomic<bool> task_ended = false;
        bool completed = false;
        window.frame->executor.submit<int>(
            [&] {
                std::unique_lock lock(mutex);
                // The task blocks until released is set, keeping the worker busy through the
                // close.
                wake.wait(lock, [&] { return released; });  // a task still running when the window closes
                task_ended = true;
                return 1;
            },
            [&](vx::gui::TaskOutcome<int>) { completed = true; });
        // Starts the close sequence while the task is still blocked.
        window.frame->on_destroy();

        // The window waits, and keeps answering meanwhile.
        int ticks = 0;
        // Five or more ticks of a 5 ms timer show that the event loop keeps running while the
        // close waits.
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
        heartbeat.start(5);
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(!window.root.isNull());
        QVERIFY(!task_ended);

        {
            // released is set under the mutex so the wait's predicate cannot miss it between
            // checking and sleeping.
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        // Each poll settles, letting the deferred close run, until the window has been deleted,
        // for at most 10 s.
        QTRY_VERIFY_WITH_TIMEOUT((Window::settle(), window.root.isNull()), 10000);
        QVERIFY(task_ended);
        QCoreApplication::processEvents();
        // Even after one more event pass, the completion of a task that ended during the close
        // never ran.
        QVERIFY(!completed);
    }

    void close_while_flashing_gives_the_flash_a_grace() {
        Window window(config(), std::make_shared<FakeStore>());
        // The real flasher panel is deleted and a FlashingPanel under the same name takes its
        // place.
        delete window.frame->findChild<QWidget*>(QStringLiteral("flash"));
        auto* panel = new FlashingPanel(window.frame);
        // With a flash running, the close cancels it once and keeps the window alive for a grace
        // period.
        window.root->close();  // the close box
        QVERIFY(window.frame->exiting);
        QCOMPARE(panel->cancels, 1);
        Window::settle();
        QVERIFY(!window.root.isNull());  // still handling events for 50 ms
        window.root->close();            // a second request changes nothing
        QCOMPARE(panel->cancels, 1);
        // Once the grace is over, the window is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT((Window::settle(), window.root.isNull()), 2000);
    }

    void progress_bar_modes_and_animation() {
        Window window(config(), std::make_shared<FakeStore>());
        auto* bar = window.frame->get_progressbar();
        bar->set_mode(QStringLiteral("determinate"));
        // A cycle of 7 steps of 10 ms: the polls of QTRY (every 50 ms) fall on
        // every phase of it in turn instead of always on the same one.
        bar->set_maximum(7);
        bar->start(10);
        QCOMPARE(bar->interval(), 10);
        int highest = 0;
        bool wrapped = false;
        // Each poll raises highest and records a wrap when the value has reached 6 and is now
        // lower; the comma expression yields wrapped.
        QTRY_VERIFY_WITH_TIMEOUT((highest = std::max(highest, bar->current_value()),
                                  wrapped = wrapped || (highest == 6 && bar->current_value() < 6), wrapped),
                                 15000);
        QVERIFY(highest < 7);  // starts over at the maximum, never shows it
        bar->stop();
        QVERIFY(!bar->animating());
        // stop sets the value back to 0.
        QCOMPARE(bar->current_value(), 0);

        bar->set_mode(QStringLiteral("indeterminate"));
        bar->start();
        QVERIFY(bar->animating());
        QCOMPARE(bar->maximum(), 0);  // the moving block
        bar->stop();
        // stop restores the maximum set earlier, so the indeterminate run does not lose it.
        QCOMPARE(bar->maximum(), 7);
        bar->set_mode(QStringLiteral("determinate"));
        // Back in determinate mode, the value given to set_value is shown as it is.
        bar->set_maximum(100);
        bar->set_value(40);
        QCOMPARE(bar->value(), 40);
    }

private:
    // Every Window in this class reads and writes settings.json in dir_.
    QString config() const { return dir_.filePath(QStringLiteral("settings.json")); }

    // Shared by all tests; download_page_setting overwrites the settings file in it.
    QTemporaryDir dir_;
    std::vector<MessageBoxRecord> boxes_;
    QStringList opened_;
};

QTEST_MAIN(TestMainFrame)
#include "test_main_frame.moc"
