#include "cli/console_flash_view.hpp"

#include "cli/history_warning.hpp"
#include "cli/output.hpp"

namespace vx::cli {

namespace {

// How long an overwritten line may sit in the stream's buffer before it is
// pushed: a fast upload must not spend its time on the terminal.
constexpr auto OVERWRITTEN_LINE_FLUSH_INTERVAL = std::chrono::milliseconds(40);

}  // namespace

void ConsoleFlashView::write_line(std::string text, bool overwritable) {
    text += overwritable ? '\r' : '\n';
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    const auto now = Clock::now();
    if (overwritable && now - last_flush_ < OVERWRITTEN_LINE_FLUSH_INTERVAL) return;
    std::fflush(out_);
    last_flush_ = now;
}

void ConsoleFlashView::event(const flash::Target&, const flash::FlashEvent& event) {
    if (const auto* notice = std::get_if<flash::Notice>(&event)) {
        write_line(terminal_safe(notice->text), false);
    } else if (const auto* progress = std::get_if<flash::TransferProgress>(&event)) {
        write_line(flash::progress_text(*progress), progress->unit == flash::Unit::packets);
    }
}

void ConsoleFlashView::finished(const flash::FlashOutcome&) {
    const std::lock_guard lock(mutex_);
    std::fflush(out_);
    last_flush_ = Clock::now();
}

void ConsoleFlashView::history_not_written(const history::Fault& fault) {
    std::fflush(out_);
    write_history_warning(err_, fault);
}

}  // namespace vx::cli
