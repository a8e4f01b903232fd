// The password's home: the desktop's credential store, never the settings file.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace vx::gui {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored password; nothing when there is none or no store is usable.
    virtual std::optional<QString> read() = 0;
    // False when it could not be kept (then it is simply not kept).
    virtual bool write(const QString& password) = 0;
};

// The desktop's store through QtKeychain (Secret Service, KWallet, the
// Windows credential manager, the macOS keychain). Never falls back to a
// plain file.
class KeychainStore final : public CredentialStore {
public:
    // Entry "password" of the service named after the program.
    KeychainStore();
    KeychainStore(QString service, QString key);
    std::optional<QString> read() override;
    bool write(const QString& password) override;

private:
    QString service_;
    QString key_;
};

std::shared_ptr<CredentialStore> make_keychain_store();

}  // namespace vx::gui
