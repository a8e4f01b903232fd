// The text of a failure that ended a background task, for the status line.
#pragma once

#include <QString>
#include <exception>

namespace vx::gui {

inline QString failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("unexpected failure");
}

}  // namespace vx::gui
