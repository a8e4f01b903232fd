// Where the program's own files (images, icons) are found.
#pragma once

#include <QString>

namespace vx::widgets {

// `relative_path` resolved against the program's packaged resource directory
// (the images are compiled into the program, so this works wherever it is
// started from); without one, against the current working directory. An
// absolute path comes back unchanged.
QString resource_path(const QString& relative_path);

}  // namespace vx::widgets
