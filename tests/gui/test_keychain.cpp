// The password's round trip through a real desktop credential store.
// Run by with_keyring.sh inside a private session bus with its own keyring.
#include <QCoreApplication>
#include <QtTest>

#include "gui/credential_store.hpp"

using vx::gui::KeychainStore;

// Uses the real KeychainStore with a service name and an entry name; each test works under entry
// names of its own.
class TestKeychain final : public QObject {
    Q_OBJECT
private slots:
    // The store can only be reached after the wrapper script has started the bus and keyring and
    // set VX_KEYRING_READY; without it every test is skipped, not failed.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VX_KEYRING_READY"))
            QSKIP("no credential store: run through tests/gui/with_keyring.sh (needs dbus-run-session and "
                  "gnome-keyring)");
    }

    void stores_and_reads_back() {
        KeychainStore store(QStringLiteral("VXTools-test"), QStringLiteral("password"));
        // The private keyring starts empty, so the entry has no value before the first write.
        QVERIFY(!store.read().has_value());
        // Non-ASCII letters and a space must survive the round trip unchanged; the second write
        // must replace the value.
        QVERIFY(store.write(QStringLiteral("p\u00e4ss w\u00f6rd")));
        QCOMPARE(store.read(), std::optional<QString>(QStringLiteral("p\u00e4ss w\u00f6rd")));
        QVERIFY(store.write(QStringLiteral("second")));
        QCOMPARE(store.read(), std::optional<QString>(QStringLiteral("second")));
    }

    void entries_are_kept_apart() {
        KeychainStore one(QStringLiteral("VXTools-test"), QStringLiteral("one"));
        KeychainStore two(QStringLiteral("VXTools-test"), QStringLiteral("two"));
        QVERIFY(one.write(QStringLiteral("1")));
        // Writing entry "one" must leave "two" unset under the same service.
        QVERIFY(!two.read().has_value());
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "test_keychain.moc"
