// The settings file across one run of the window: what is read at start and
// what (if anything) is written at close.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QtTest>

#include "gui/geometry.hpp"
#include "gui/paths.hpp"
#include "gui_test_support.hpp"
#include "widgets/message_box.hpp"

using vx::test::FakeStore;
using vx::test::Window;

namespace {

// Markers for the data columns below; one_run compares each column against them by string
// equality, so they mean "absent", "unchanged bytes" and "unusable store" rather than literal
// text.
const QString NONE = QStringLiteral("<none>");
const QString SAME = QStringLiteral("<same>");
const QString BROKEN = QStringLiteral("<broken>");

// A file that cannot be opened reads as an empty array, the same as an empty file; where the
// difference matters, one_run checks QFile::exists instead.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate makes an existing file hold exactly these bytes; on a failed open QVERIFY records the
// failure and returns from this helper only, not from the calling test.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What update_firmwares does after a successful flash.
void flash_succeeded(vx::gui::VXTools* frame, const QString& path) {
    // The path is appended only when absent, so the list never gains a duplicate. Setting
    // config_dirty alone does not force a rewrite: the row "a known path with no change writes
    // nothing" sets it, yet expects the compact file to stay byte for byte.
    frame->vars.firmware->set(path);
    if (!frame->vars.firmwares.contains(path)) frame->vars.firmwares << path;
    frame->config_dirty = true;
}

}  // namespace

class TestSettings final : public QObject {
    Q_OBJECT
private slots:
    // Every message box shown during a test raises boxes_ through the observer hook, and one_run
    // ends by requiring zero; cleanup removes the observer so the lambda holding this does not
    // outlive the test.
    void init() {
        boxes_ = 0;
        vx::widgets::set_message_box_observer([this](const vx::widgets::MessageBoxRecord&) { ++boxes_; });
    }
    void cleanup() { vx::widgets::set_message_box_observer({}); }

    void one_run_data() {
        QTest::addColumn<QString>("file");         // settings file at start, NONE: no file
        QTest::addColumn<QString>("stored");       // credential store at start, NONE: empty, BROKEN: unusable
        QTest::addColumn<QStringList>("steps");    // "ip=…", "move=x,y", "flash=name"
        QTest::addColumn<QStringList>("form");     // address, user, password, firmware, firmwares ("|")
        QTest::addColumn<QString>("geometry");     // the window's geometry after start
        QTest::addColumn<QString>("written");      // file after close: NONE, SAME or its text
        QTest::addColumn<QString>("stored_after");
        QTest::addColumn<QString>("bad");          // settings.json.bad after close, NONE: none

        // The file the window writes when every value is at its default: members in a fixed order,
        // two-space indent, no password member and no trailing newline. Several rows derive their
        // expected text from it by replacing only the position.
        const QString defaults_text =
            "{\n  \"ip_address\": \"192.168.1.100\",\n  \"username\": \"admin\",\n  \"firmwares\": [],\n"
            "  \"firmware\": \"\",\n  \"geometry\": \"1048x372+175+175\"\n}";

        // With no file and nothing stored, the form shows built-in defaults, password included,
        // yet the close writes no file and stores nothing.
        QTest::newRow("first start") << NONE << NONE << QStringList{}
                                     << QStringList{"192.168.1.100", "admin", "pulso", "", ""}
                                     << "1048x372+175+175" << NONE << NONE << NONE;
        // The ip step alone does not reach the file: the written address stays the default and
        // only the moved position differs. Writing the file also puts the form's password into the
        // store.
        QTest::newRow("geometry-only change writes")
            << defaults_text << NONE << QStringList{"ip=10.0.0.9", "move=300,200"}
            << QStringList{"192.168.1.100", "admin", "pulso", "", ""} << "1048x372+175+175"
            << QString(defaults_text).replace("+175+175", "+300+200") << "pulso" << NONE;
        // Changing only the address field writes nothing. A file lacking most members therefore
        // stays as it was, and the store stays empty.
        QTest::newRow("no change writes nothing")
            << R"({"ip_address": "10.1.1.1", "geometry": "1048x372+175+175"})" << NONE
            << QStringList{"ip=10.0.0.9"} << QStringList{"10.1.1.1", "admin", "pulso", "", ""}
            << "1048x372+175+175" << SAME << NONE << NONE;
        // After the flash marks the settings dirty, the whole form is written, so the address set
        // by the earlier step reaches the file too. b.bin goes after a.bin and becomes the current
        // firmware.
        QTest::newRow("a flash adds the path last")
            << R"({"firmwares": ["%DIR%/a.bin"], "firmware": "%DIR%/a.bin"})" << "secret"
            << QStringList{"ip=10.0.0.9", "flash=b.bin"}
            << QStringList{"192.168.1.100", "admin", "secret", "%DIR%/a.bin", "%DIR%/a.bin"} << "1048x372+175+175"
            << "{\n  \"ip_address\": \"10.0.0.9\",\n  \"username\": \"admin\",\n  \"firmwares\": [\n"
               "    \"%DIR%/a.bin\",\n    \"%DIR%/b.bin\"\n  ],\n  \"firmware\": \"%DIR%/b.bin\",\n"
               "  \"geometry\": \"1048x372+175+175\"\n}"
            << "secret" << NONE;
        QTest::newRow("a known path with no change writes nothing")
            << R"({"firmwares": ["%DIR%/a.bin"], "firmware": "%DIR%/a.bin"})" << NONE << QStringList{"flash=a.bin"}
            << QStringList{"192.168.1.100", "admin", "pulso", "%DIR%/a.bin", "%DIR%/a.bin"} << "1048x372+175+175"
            << SAME << NONE << NONE;
        // gone.bin is never created in the folder, so it is dropped from the list, and the
        // current-firmware field, which named it, is left empty. The move makes the close write
        // the shorter list.
        QTest::newRow("deleted firmware paths dropped")
            << R"({"firmwares": ["%DIR%/a.bin", "%DIR%/gone.bin", "%DIR%/b.bin"], "firmware": "%DIR%/gone.bin"})"
            << NONE << QStringList{"move=10,20"}
            << QStringList{"192.168.1.100", "admin", "pulso", "", "%DIR%/a.bin|%DIR%/b.bin"} << "1048x372+175+175"
            << "{\n  \"ip_address\": \"192.168.1.100\",\n  \"username\": \"admin\",\n  \"firmwares\": [\n"
               "    \"%DIR%/a.bin\",\n    \"%DIR%/b.bin\"\n  ],\n  \"firmware\": \"\",\n"
               "  \"geometry\": \"1048x372+10+20\"\n}"
            << "pulso" << NONE;
        // A member the program does not know survives the write. It goes after the known members
        // and is re-indented like them, nested arrays included, and an empty array stays [].
        QTest::newRow("an unknown member kept behind geometry")
            << R"({"later": {"k": [1, "x"], "e": []}, "username": "root"})" << NONE << QStringList{"move=0,0"}
            << QStringList{"192.168.1.100", "root", "pulso", "", ""} << "1048x372+175+175"
            << "{\n  \"ip_address\": \"192.168.1.100\",\n  \"username\": \"root\",\n  \"firmwares\": [],\n"
               "  \"firmware\": \"\",\n  \"geometry\": \"1048x372+0+0\",\n  \"later\": {\n    \"k\": [\n"
               "      1,\n      \"x\"\n    ],\n    \"e\": []\n  }\n}"
            << "pulso" << NONE;
        // Reading does not depend on member order, and the write puts the members back in the
        // fixed order.
        QTest::newRow("members in another order written back in order")
            << R"({"geometry": "1100x400+5+6", "firmware": "", "firmwares": [], "username": "u", "ip_address": "10.2.2.2"})"
            << NONE << QStringList{"move=7,8"} << QStringList{"10.2.2.2", "u", "pulso", "", ""} << "1100x400+5+6"
            << "{\n  \"ip_address\": \"10.2.2.2\",\n  \"username\": \"u\",\n  \"firmwares\": [],\n"
               "  \"firmware\": \"\",\n  \"geometry\": \"1100x400+7+8\"\n}"
            << "pulso" << NONE;
        QTest::newRow("an old file with password migrated out")
            << R"({"password": "old-p\u00e4ss", "geometry": "1048x372+1+1"})" << NONE << QStringList{"move=2,2"}
            << QStringList{"192.168.1.100", "admin", "old-p\u00e4ss", "", ""} << "1048x372+1+1"
            << "{\n  \"ip_address\": \"192.168.1.100\",\n  \"username\": \"admin\",\n  \"firmwares\": [],\n"
               "  \"firmware\": \"\",\n  \"geometry\": \"1048x372+2+2\"\n}"
            << "old-p\u00e4ss" << NONE;
        // With no steps, the file is still rewritten, to the defaults, because it carries a
        // password member. The form and the store keep the stored value, not the file's.
        QTest::newRow("the credential store wins over an old file, whose password goes")
            << R"({"password": "old"})" << "from-store" << QStringList{}
            << QStringList{"192.168.1.100", "admin", "from-store", "", ""} << "1048x372+175+175" << defaults_text
            << "from-store" << NONE;
        // The geometry 1+1 is kept unchanged, so the rewrite here comes from the password member
        // alone.
        QTest::newRow("an old file's password goes at the next close, nothing else changed")
            << R"({"password": "old-pass", "geometry": "1048x372+1+1", "username": "u"})" << NONE << QStringList{}
            << QStringList{"192.168.1.100", "u", "old-pass", "", ""} << "1048x372+1+1"
            << "{\n  \"ip_address\": \"192.168.1.100\",\n  \"username\": \"u\",\n  \"firmwares\": [],\n"
               "  \"firmware\": \"\",\n  \"geometry\": \"1048x372+1+1\"\n}"
            << "old-pass" << NONE;
        // A file lacking every other member is not rewritten to add them, and the geometry read
        // from it sizes the window.
        QTest::newRow("a file holding only geometry")
            << R"({"geometry": "1200x500+30+40"})" << NONE << QStringList{}
            << QStringList{"192.168.1.100", "admin", "pulso", "", ""} << "1200x500+30+40" << SAME << NONE << NONE;
        // The truncated text cannot be parsed, so the form falls back to defaults and ignores the
        // address in it. The original bytes are found in settings.json.bad after the close, and
        // the move makes the close write a fresh default file.
        QTest::newRow("a corrupt file is kept aside")
            << "{\"ip_address\": \"10.9.9.9\", " << NONE << QStringList{"move=50,60"}
            << QStringList{"192.168.1.100", "admin", "pulso", "", ""} << "1048x372+175+175"
            << QString(defaults_text).replace("+175+175", "+50+60") << "pulso" << "{\"ip_address\": \"10.9.9.9\", ";
        // With the store unusable, the write still happens and still omits the password, and the
        // store ends holding nothing.
        QTest::newRow("no usable credential store: the password is not kept")
            << NONE << BROKEN << QStringList{"flash=a.bin"}
            << QStringList{"192.168.1.100", "admin", "pulso", "", ""} << "1048x372+175+175"
            << "{\n  \"ip_address\": \"192.168.1.100\",\n  \"username\": \"admin\",\n  \"firmwares\": [\n"
               "    \"%DIR%/a.bin\"\n  ],\n  \"firmware\": \"%DIR%/a.bin\",\n  \"geometry\": \"1048x372+175+175\"\n}"
            << NONE << NONE;
    }

    // Runs the window once against a settings file in a fresh temporary folder. It seeds the file
    // and the store, checks the form and geometry after start, and applies the steps. It then
    // closes through on_destroy and checks the file, the store, the .bad copy and the message-box
    // count.
    void one_run() {
        QFETCH(QString, file);
        QFETCH(QString, stored);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, form);
        QFETCH(QString, geometry);
        QFETCH(QString, written);
        QFETCH(QString, stored_after);
        QFETCH(QString, bad);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // %DIR% in the table stands for this run's temporary folder, so expected paths can name
        // a.bin and b.bin, which are created here; gone.bin never is.
        const auto with_dir = [&dir](QString text) { return text.replace("%DIR%", dir.path()); };
        write_all(dir.filePath("a.bin"), "A");
        write_all(dir.filePath("b.bin"), "B");
        const QString config = dir.filePath("settings.json");
        if (file != NONE) write_all(config, with_dir(file).toUtf8());
        // Captured before the window starts, so SAME can compare bytes after the close; it is
        // empty when no file was seeded.
        const QByteArray before = read_all(config);

        // held is read with value_or below, so it is optional, and NONE in stored_after means the
        // store holds nothing.
        auto store = std::make_shared<FakeStore>();
        if (stored == BROKEN) store->usable = false;
        else if (stored != NONE) store->held = stored;

        Window window(config, store);
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        auto* frame = window.frame;

        QCOMPARE(frame->vars.ip_address->get(), form[0]);
        QCOMPARE(frame->vars.username->get(), form[1]);
        QCOMPARE(frame->vars.password->get(), form[2]);
        QCOMPARE(frame->vars.firmware->get(), with_dir(form[3]));
        QCOMPARE(frame->vars.firmwares.join('|'), with_dir(form[4]));
        QCOMPARE(vx::gui::geometry_text(window.root), geometry);

        for (const QString& step : steps) {
            // section('=', 1) keeps everything after the first '='. Each prefix is tested on its
            // own, and a step with no known prefix does nothing.
            const QString value = step.section('=', 1);
            if (step.startsWith("ip=")) frame->vars.ip_address->set(value);
            if (step.startsWith("flash=")) flash_succeeded(frame, dir.filePath(value));
            if (step.startsWith("move=")) {
                // The value splits at the first comma, and toInt gives 0 for text that is not a
                // number. QTRY_COMPARE retries because a top-level move may take effect only after
                // events are processed.
                const QPoint to(value.section(',', 0, 0).toInt(), value.section(',', 1).toInt());
                window.root->move(to);
                QTRY_COMPARE(window.root->pos(), to);
            }
        }

        // The root must be null after on_destroy and settle, so the window is really gone before
        // the file and store are examined.
        frame->on_destroy();
        Window::settle();
        QVERIFY(window.root.isNull());

        if (written == NONE) QVERIFY(!QFile::exists(config));
        else if (written == SAME) QCOMPARE(read_all(config), before);
        else QCOMPARE(QString::fromUtf8(read_all(config)), with_dir(written));
        QCOMPARE(store->held.value_or(NONE), stored_after);
        if (bad == NONE) QVERIFY(!QFile::exists(config + ".bad"));
        else QCOMPARE(QString::fromUtf8(read_all(config + ".bad")), bad);
        // Whenever the file may have been rewritten, the text "password" must not appear anywhere
        // in it, not just as a member name.
        if (written != SAME) QVERIFY(!read_all(config).contains("password"));
        QCOMPARE(boxes_, 0);  // the window says nothing about its settings
    }

    // A folder at the file's path makes the write fail. The close must still destroy the window
    // and must leave the folder in place rather than replace it.
    void an_unwritable_file_does_not_stop_the_close() {
        QTemporaryDir dir;
        const QString config = dir.filePath("settings.json");
        QVERIFY(QDir().mkpath(config));  // a folder where the file should be
        Window window(config, std::make_shared<FakeStore>());
        window.frame->config_dirty = true;
        window.frame->vars.ip_address->set("10.0.0.1");
        window.frame->on_destroy();
        Window::settle();
        QVERIFY(window.root.isNull());
        QVERIFY(QFileInfo(config).isDir());
    }

    // The settings file is created like any file the user makes: the umask
    // decides who may read it, not the program.
    void a_new_settings_file_follows_the_umask() {
        QTemporaryDir dir;
        const QString config = dir.filePath("settings.json");
        // Mask 027 clears group write and all bits for others, so the expected 0640 is 0666 less
        // the mask. The old mask is restored once the block has destroyed the Window, so later
        // tests are unaffected.
        const mode_t before = ::umask(027);
        {
            Window window(config, std::make_shared<FakeStore>());
            window.frame->config_dirty = true;
            window.frame->vars.ip_address->set("10.0.0.1");
            window.frame->on_destroy();
            Window::settle();
        }
        ::umask(before);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(config).constData(), &status), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        QCOMPARE(status.st_mode & 07777, static_cast<mode_t>(0640));
    }

    void geometry_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("after");  // the window's geometry text afterwards
        // Texts take the form WxH+X+Y. A minus sign counts from the right or bottom edge, and %R
        // and %B are filled in by geometry_texts.
        QTest::newRow("size and position") << "1100x400+20+30" << true << "1100x400+20+30";
        QTest::newRow("negative position") << "1100x400+-8+-4" << true << "1100x400+-8+-4";
        QTest::newRow("from the right and bottom") << "1100x400-0-0" << true << "1100x400+%R+%B";
        // A size below the minimum is accepted but raised to 1048x372, and a position given alone
        // keeps that default size.
        QTest::newRow("smaller than the minimum") << "200x100+5+5" << true << "1048x372+5+5";
        QTest::newRow("position only") << "+7+9" << true << "1048x372+7+9";
        // Refused texts leave the default geometry 1048x372+175+175 in place.
        QTest::newRow("junk") << "big" << false << "1048x372+175+175";
        QTest::newRow("empty") << "" << false << "1048x372+175+175";
        QTest::newRow("overlong number") << "99999999999x1+0+0" << false << "1048x372+175+175";
    }
    void geometry_texts() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QFETCH(QString, after);
        QTemporaryDir dir;
        Window window(dir.filePath("settings.json"), std::make_shared<FakeStore>());
        const QRect screen = window.root->screen()->geometry();
        // For a 1920-wide screen at x 0, right() is 1919, so %R becomes 1919 + 1 - 1100 = 820,
        // which puts the right edge of the 1100-wide window on the screen's right edge; %B does
        // the same for the bottom edge with a height of 400.
        after.replace("%R", QString::number(screen.right() + 1 - 1100)).replace("%B", QString::number(screen.bottom() + 1 - 400));
        QCOMPARE(vx::gui::apply_geometry(window.root, text), taken);
        QCOMPARE(vx::gui::geometry_text(window.root), after);
    }

    // A folder others can write could hold their settings (another
    // firmware server and authority) or their firmware file.
    void base_dir_falls_back_where_others_may_write_data() {
        // Each row sets the mode, and possibly the owner, of one thing: the program folder, a
        // settings.json in it, or a firmwares folder in it. used says whether choose_base_dir
        // keeps the program folder.
        QTest::addColumn<QString>("what");   // "folder", "settings.json" or "firmwares"
        QTest::addColumn<int>("mode");       // its permission bits
        QTest::addColumn<bool>("foreign");   // owned by another user
        QTest::addColumn<bool>("used");
        QTest::newRow("only its owner writes") << "folder" << 0755 << false << true;
        QTest::newRow("group-writable") << "folder" << 0775 << false << false;
        QTest::newRow("world-writable") << "folder" << 0757 << false << false;
        // The sticky bit does not make the folder acceptable: any write bit for the group or for
        // others sends the choice to the user folder.
        QTest::newRow("world-writable with the sticky bit") << "folder" << 01777 << false << false;
        QTest::newRow("another user's") << "folder" << 0755 << true << false;
        QTest::newRow("a settings file others can write") << "settings.json" << 0666 << false << false;
        QTest::newRow("a settings file of another user") << "settings.json" << 0644 << true << false;
        QTest::newRow("a firmware folder others can write") << "firmwares" << 0777 << false << false;
        QTest::newRow("a private settings file") << "settings.json" << 0600 << false << true;
    }
    void base_dir_falls_back_where_others_may_write() {
        QFETCH(QString, what);
        QFETCH(int, mode);
        QFETCH(bool, foreign);
        QFETCH(bool, used);
        // chown needs root, so rows with a foreign owner are skipped otherwise; the owner is then
        // set to uid and gid 65534, which must differ from the user running the test.
        if (foreign && ::geteuid() != 0) QSKIP("giving a file to another user needs root");
        QTemporaryDir program_dir;
        QString path = program_dir.path();
        // path is reassigned inside the call, so chmod below applies to the new file rather than
        // to the folder.
        if (what == "settings.json") write_all(path = QDir(path).filePath(what), "{}");
        if (what == "firmwares") {
            QVERIFY(QDir(path).mkdir(what));
            path = QDir(path).filePath(what);
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0);
        if (foreign) QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        // The fallback path is only compared as text; the test never creates it.
        const QString user_dir = QStringLiteral("/home/u/.local/share/VXTools");
        QCOMPARE(vx::gui::choose_base_dir(program_dir.path(), user_dir), used ? program_dir.path() : user_dir);
    }

    void base_dir_falls_back_where_the_program_may_not_write() {
        QTemporaryDir program_dir;
        // A fresh temporary folder belongs to the test user and is writable only by that user, so
        // it is chosen. The listing below requires that choosing it leaves nothing behind in it.
        QCOMPARE(vx::gui::choose_base_dir(program_dir.path(), "/home/u/.local/share/VXTools"), program_dir.path());
        QVERIFY(QDir(program_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // Not even an administrator can create files in /proc.
        QCOMPARE(vx::gui::choose_base_dir("/proc", "/home/u/.local/share/VXTools"),
                 QStringLiteral("/home/u/.local/share/VXTools"));
        // A program without its module beside it is an installed copy.
        QVERIFY(vx::gui::runs_installed(program_dir.path()));
        // An empty file with this name beside the program is enough to make runs_installed false;
        // only its presence is tested.
        QFile module(QDir(program_dir.path()).filePath(QStringLiteral("vxtools_gui.so")));
        QVERIFY(module.open(QIODevice::WriteOnly));
        QVERIFY(!vx::gui::runs_installed(program_dir.path()));
        // Only the last path components and the settings file's folder are checked, since base_dir
        // itself depends on where the test runs.
        QCOMPARE(QFileInfo(vx::gui::config_file()).fileName(), QStringLiteral("settings.json"));
        QCOMPARE(QFileInfo(vx::gui::firmwares_dir()).fileName(), QStringLiteral("firmwares"));
        QCOMPARE(QFileInfo(vx::gui::config_file()).absolutePath(), vx::gui::base_dir());
    }

private:
    // Message boxes seen since init; init resets it to zero for each test.
    int boxes_ = 0;
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
