/*
 * Every request goes through choose, which uses a function from set_chooser when one is set and
 * the QFileDialog static dialogs otherwise. choose then turns any non-empty answer into an
 * absolute, cleaned path with the platform's separators. select_location and select_save_location
 * only fill a ChooserRequest.
 */
#include "widgets/select_location.hpp"

#include <QDir>
#include <algorithm>
#include <QFileDialog>
#include <QFileInfo>

namespace vx::widgets {

namespace {

// A function-local static, so set_chooser and choose share the one override.
Chooser& chooser_override() {
    static Chooser chooser;
    return chooser;
}

QString run_desktop_chooser(const ChooserRequest& request, QWidget* parent) {
    // save is tested before get_file, so a save request opens the save dialog even though get_file
    // is also set.
    if (request.save) return QFileDialog::getSaveFileName(parent, {}, request.initial_directory, request.filter);
    if (request.get_file)
        return QFileDialog::getOpenFileName(parent, {}, request.initial_directory, request.filter);
    return QFileDialog::getExistingDirectory(parent, {}, request.initial_directory);
}

QString choose(const ChooserRequest& request, QWidget* parent) {
    const QString chosen = chooser_override() ? chooser_override()(request) : run_desktop_chooser(request, parent);
    // An empty answer means cancel and is returned as it is rather than made absolute.
    if (chosen.isEmpty()) return chosen;
    // cleanPath removes ".." and "." parts; on Windows "C:/fw/../a.bin" comes back as "C:\a.bin".
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath()));
}

}  // namespace

QString initial_directory(const QString& current_path) {
    qsizetype cut = current_path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    // On Windows either separator counts, whichever comes later.
    cut = std::max(cut, current_path.lastIndexOf(QLatin1Char('\\')));
#endif
    // An empty path or a bare file name has no directory part; an empty
    // directory part never counts as existing.
    const QString dir = cut < 0 ? QString() : current_path.left(cut);
    // "/tmp/fw/a.bin" gives "/tmp/fw" when that exists. "/a.bin" cuts at index 0, so the part
    // before is empty and the result is "".
    return !dir.isEmpty() && QFileInfo::exists(dir) ? dir : QString();
}

QString select_location(const QString& current_path, bool get_file, QWidget* parent) {
    ChooserRequest request;
    request.get_file = get_file;
    request.initial_directory = initial_directory(current_path);
    if (get_file) request.filter = FIRMWARE_FILTER;
    return choose(request, parent);
}

QString select_save_location(const QString& suggested_path, const QString& filter, QWidget* parent) {
    ChooserRequest request;
    request.get_file = true;
    request.save = true;
    // The suggested path goes in as the dialog's directory argument, which may name a file.
    request.initial_directory = suggested_path;
    request.filter = filter;
    return choose(request, parent);
}

void set_chooser(Chooser chooser) { chooser_override() = std::move(chooser); }

}  // namespace vx::widgets
