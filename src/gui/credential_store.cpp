/*
 * Keeps the program's password in the desktop credential store through QtKeychain, and makes each
 * asynchronous job wait for its answer. read and write each build a job, and run_job starts it and
 * runs a local event loop until the job's finished signal or a ten-second timer. A time-out or any
 * store error reads as no password, or as a failed write.
 */
#include "gui/credential_store.hpp"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "common/app.hpp"

namespace vx::gui {

namespace {

// A store that never answers must not hold the window up for long.
constexpr int STORE_TIMEOUT_MS = 10000;

// finished stays false when the timer, not the job, ended the wait; read and write treat that as a
// failure.
struct JobResult {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// Runs `job` (which deletes itself when done) and waits for its answer.
std::shared_ptr<JobResult> run_job(QKeychain::Job* job) {
    auto result = std::make_shared<JobResult>();
    QEventLoop wait;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, &wait, [result, &wait](QKeychain::Job* done) {
        result->finished = true;
        result->error = done->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) result->text = read->textData();
        wait.quit();
    });
    // The timer and the slot are both tied to wait, so neither can fire once run_job has returned
    // and wait is gone.
    QTimer::singleShot(STORE_TIMEOUT_MS, &wait, &QEventLoop::quit);
    job->start();
    // The job may already have finished inside start(); entering the loop then would wait out the
    // whole timeout. User input is held back while the loop runs.
    if (!result->finished) wait.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

}  // namespace

// The UTF-8 conversion is given APPNAME's length explicitly, so the view needs no terminating
// null.
KeychainStore::KeychainStore()
    : KeychainStore(QString::fromUtf8(APPNAME.data(), static_cast<qsizetype>(APPNAME.size())),
                    QStringLiteral("password")) {}

KeychainStore::KeychainStore(QString service, QString key) : service_(std::move(service)), key_(std::move(key)) {}

std::optional<QString> KeychainStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key_);
    auto result = run_job(job);
    // A timed-out job and a store error both give none, so the caller cannot tell them apart.
    if (!result->finished || result->error != QKeychain::NoError) return std::nullopt;
    return result->text;
}

bool KeychainStore::write(const QString& password) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key_);
    job->setTextData(password);
    auto result = run_job(job);
    return result->finished && result->error == QKeychain::NoError;
}

std::shared_ptr<CredentialStore> make_keychain_store() { return std::make_shared<KeychainStore>(); }

}  // namespace vx::gui
