// Choosing a firmware file (or a folder) with the desktop's chooser.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vx::widgets {

// What the chooser is asked for; tests replace the chooser and read this.
struct ChooserRequest {
    bool get_file = false;      // a file of "*.bin", else a directory
    QString initial_directory;  // empty: wherever the chooser opens by default
    QString filter;             // file chooser only
    bool save = false;          // a file to write (initial_directory names the suggested file)
};

// The label and pattern of the CSV files a list is exported to.
inline const QString CSV_FILTER = QStringLiteral("*.csv (*.csv)");

// The label and pattern of the one file filter.
inline const QString FIRMWARE_FILTER = QStringLiteral("*.bin (*.bin)");

// The folder the chooser starts in: what stands before the last path
// separator of `current_path`, if a file or folder of that name exists.
QString initial_directory(const QString& current_path);

// Opens the chooser at the folder of `current_path`; returns the chosen path
// made absolute and normalised in the platform's form, or "" when cancelled.
QString select_location(const QString& current_path = {}, bool get_file = false, QWidget* parent = nullptr);

// Asks where to write a file, starting with `suggested_path`; returns the
// chosen path made absolute, or "" when cancelled.
QString select_save_location(const QString& suggested_path, const QString& filter, QWidget* parent = nullptr);

// Replaces the desktop's chooser (tests); an empty function restores it.
using Chooser = std::function<QString(const ChooserRequest&)>;
void set_chooser(Chooser chooser);

}  // namespace vx::widgets
