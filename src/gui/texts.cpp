/*
 * Builds the About and licence texts from the program's name, version and author strings.
 */
#include "gui/texts.hpp"

#include "common/app.hpp"
#include "gui/site.hpp"

namespace vx::gui {

namespace {

// The source strings are UTF-8 views without a terminating null, so the length is passed
// explicitly.
QString text_of(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

}  // namespace

QString about_text() {
    return QStringLiteral("Version: %1\nAuthor: %2\n").arg(text_of(APP_VERSION), text_of(AUTHOR));
}

QString license_text() {
    // QString::arg fills every %1 in the text, so the program's name appears in all three places.
    return QStringLiteral(
               "%1 is made available free of charge to everyone who uses the maker's controllers.\n\n"
               "You may run, copy and pass on this program, unchanged or changed, as long as this notice "
               "travels with every copy.\n\n"
               "%1 comes without any warranty: it is offered as it is, and nobody who wrote or passed it "
               "on answers for any damage its use may cause, to a device, its firmware or anything else. "
               "Keep a copy of a controller's settings before you flash it.")
        .arg(text_of(APPNAME));
}

}  // namespace vx::gui
