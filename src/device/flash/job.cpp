/*
 * Runs one flash job for one controller and turns every way it can end into a FlashOutcome. run
 * resolves the target, then flash_and_confirm goes through its steps in order: identify first when
 * the options ask, choose the firmware, stop early on a dry run, call the flash through the seam,
 * and then confirm by polling identification until the controller answers or the deadline passes.
 * The identification is kept in the context's `known`, so the steps after it reuse it, and one
 * already made earlier in the run is not repeated. An exception that escapes these steps is caught
 * in run and given a kind by kind_of.
 */
#include "device/flash/job.hpp"

#include <filesystem>

#include "common/errors.hpp"
#include "device/firmware/selection.hpp"
#include "device/flash/flash.hpp"

namespace vx::flash {

namespace {

using Clock = std::chrono::steady_clock;

// True for `Failure` and for any type derived from it, which is why the order of the table below
// matters.
template <class Failure>
bool is(const std::exception& raised) {
    return dynamic_cast<const Failure*>(&raised) != nullptr;
}

// What each failure a flash can raise means, the most specific kinds first.
struct FailureKindOf {
    bool (*matches)(const std::exception&);
    FailureKind kind;
};
// An exception matched by several entries takes the first one's kind, so a type must be listed
// before any type it derives from.
constexpr FailureKindOf FAILURE_KINDS[] = {
    {is<InterruptedError>, FailureKind::interrupted},
    {is<AddressResolutionError>, FailureKind::address_unresolved},
    {is<TftpProtocolError>, FailureKind::device_error},
    {is<TftpTimeoutError>, FailureKind::transfer_timed_out},
    {is<ConnectionError>, FailureKind::connection_failed},
    {is<SocketError>, FailureKind::connection_failed},
    {is<MissingKeyError>, FailureKind::bad_reply},
    {is<ValueError>, FailureKind::bad_reply},
    {is<TaskError>, FailureKind::bad_reply},
    {is<FileError>, FailureKind::file_unusable},
    {is<std::filesystem::filesystem_error>, FailureKind::file_unusable},
    {is<TextEncodingError>, FailureKind::file_unusable},  // a file name TFTP cannot carry
};

// Leaves `interrupted` and `result` as they were; the callers set `interrupted` themselves.
void fail(FlashOutcome& outcome, FailureKind kind, std::string message) {
    outcome.success = false;
    outcome.kind = kind;
    outcome.message = std::move(message);
    outcome.level = std::string(LEVEL_ERROR);
}

// A skip counts as a success at info level; `kind` keeps its value.
void skip(FlashOutcome& outcome, std::string message) {
    outcome.success = true;
    outcome.skipped = true;
    outcome.message = std::move(message);
    outcome.level = std::string(LEVEL_INFO);
}

}  // namespace

JobSeam standard_job_seam() {
    JobSeam seam;
    seam.flash = [](FlashContext& context, std::string_view firmware, std::string_view web_address,
                    std::string_view username, std::string_view password) {
        return run_flash(context, firmware, web_address, username, password);
    };
    return seam;
}

// HttpStatusError is matched first: a 401 becomes login_refused, and any other status
// device_refused. An exception that matches no table entry, and any throw that is not a
// std::exception, ends as unexpected.
FailureKind kind_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpStatusError& refused) {
        return refused.status == 401 ? FailureKind::login_refused : FailureKind::device_refused;
    } catch (const std::exception& raised) {
        for (const auto& [matches, kind] : FAILURE_KINDS)
            if (matches(raised)) return kind;
    } catch (...) {
    }
    return FailureKind::unexpected;
}

// Marked both not started and interrupted, with `success` left false; both timestamps are the same
// instant.
FlashOutcome not_started_outcome(const Target& target) {
    FlashOutcome outcome;
    outcome.target = target;
    outcome.started = false;
    outcome.interrupted = true;
    outcome.kind = FailureKind::interrupted;
    outcome.message = std::string(MSG_NOT_STARTED);
    outcome.level = std::string(LEVEL_INFO);
    outcome.started_at = outcome.ended_at = std::chrono::system_clock::now();
    return outcome;
}

FlashJob::FlashJob(FlashContext& context, const FlashOptions& options, Target target, JobSeam seam)
    : context_(context), options_(options), target_(std::move(target)), seam_(std::move(seam)) {}

// The wall clock gives the start and end stamps, while the steady clock measures the duration, so
// clock adjustments cannot skew the duration.
FlashOutcome FlashJob::run() {
    FlashOutcome outcome;
    outcome.started_at = std::chrono::system_clock::now();
    const auto start = Clock::now();
    try {
        // A failure to resolve the address raises like any other failure and ends in the handler
        // below.
        resolve(target_);
        flash_and_confirm(outcome);
    } catch (const std::exception& failure) {
        // Whatever the flash raised ends it without a result; its kind says
        // what went wrong.
        fail(outcome, kind_of(std::current_exception()), failure.what());
        // Read from the token rather than from the kind, so a different failure raised after an
        // interrupt request still marks the outcome as interrupted.
        outcome.interrupted = context_.cancel.interrupted();
    }
    outcome.target = target_;
    // An identification made inside the flash procedure fills in when identify_first never ran.
    if (!outcome.identified) outcome.identified = context_.values.identified;
    // Set only when the procedure recorded which upload it chose.
    if (context_.values.http_upload) outcome.transport = *context_.values.http_upload ? Transport::http : Transport::tftp;
    outcome.duration_s = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.ended_at = std::chrono::system_clock::now();
    return outcome;
}

void FlashJob::flash_and_confirm(FlashOutcome& outcome) {
    // TFTP and the UDP trigger go to the bare address, the web requests
    // to the address with its port.
    context_.device_ip = target_.ip_address;
    context_.tftp_options = options_.tftp;
    outcome.dry_run = options_.dry_run;
    // Each early return leaves the outcome as identify_first or choose_firmware set it, as a skip
    // or a failure.
    if (options_.identifies_first() && !identify_first(outcome)) return;
    // The options' firmware serves every controller unless a chooser replaces it.
    firmware::FirmwareFile firmware{options_.firmware, std::nullopt};
    if (options_.chooser && !choose_firmware(outcome, firmware)) return;
    // A dry run ends before anything is sent to the controller.
    if (options_.dry_run) return would_flash(outcome, firmware);

    const flash_result result = seam_.flash(context_, firmware.path.string(), target_.web_address(),
                                            options_.username, options_.password);
    outcome.result = result;
    outcome.message = result.msg;
    outcome.level = result.level;
    if (!result.success) {
        outcome.interrupted = context_.cancel.interrupted();
        // An interrupt request outranks the procedure's own kind. For example, a connection
        // failure reported after an interrupt request is recorded as interrupted.
        outcome.kind = outcome.interrupted ? FailureKind::interrupted : result.kind;
        return;
    }
    // Without confirmation the procedure's success is final, and the message and level stay as the
    // procedure set them.
    if (!options_.verifies()) {
        outcome.success = true;
        return;
    }
    confirm(outcome);
}

// An InterruptedError and any throw that is not an Error leave the function; only an Error is
// stored.
Identification FlashJob::identify_now() {
    context_.print_msg(StageReached{Stage::identifying});
    Identification identification;
    try {
        identification.info =
            context_.env.identify(target_.web_address(), options_.username, options_.password, context_.cancel);
    } catch (const InterruptedError&) {
        throw;
    } catch (const Error&) {
        // The flash meets this failure where it would have asked itself.
        identification.failure = std::current_exception();
    }
    return identification;
}

bool FlashJob::identify_first(FlashOutcome& outcome) {
    // The run may have asked already, before any controller was flashed.
    if (!context_.known) context_.known = identify_now();
    const Identification& identification = *context_.known;
    outcome.identified = identification.info;
    // The summaries show the version before only where the user asked about
    // versions (skip, confirm, or the firmware of each model), as they
    // always have.
    const bool versions_asked = options_.skip_if_version || options_.verifies() || options_.names_firmware();
    if (identification.info && versions_asked) outcome.sw_version_before = identification.info->sw_version;

    // The versions must match exactly as strings; a controller that could not be identified is
    // never skipped.
    if (options_.skip_if_version && identification.info &&
        identification.info->sw_version == *options_.skip_if_version) {
        skip(outcome, std::string(firmware::ALREADY_ON) + *options_.skip_if_version);
        return false;
    }
    // An interrupt after identification leaves through run's handler with the kind interrupted.
    if (context_.cancel.interrupted()) throw InterruptedError();
    return true;
}

bool FlashJob::choose_firmware(FlashOutcome& outcome, firmware::FirmwareFile& firmware) {
    // Dereferences `known` without a check: a chooser makes identifies_first() true, so
    // identify_first has always filled it by now.
    const Identification& identification = *context_.known;
    const firmware::FirmwareChoice choice = options_.chooser->choose(identification.info);
    // The chosen file and version go into the outcome even when the controller is skipped, so the
    // summary still names them.
    if (choice.file) {
        outcome.firmware = choice.file->path;
        outcome.firmware_version = choice.file->version;
    }
    switch (choice.kind) {
        case firmware::ChoiceKind::flash:
            firmware = *choice.file;
            return true;
        case firmware::ChoiceKind::skip:
            skip(outcome, choice.reason);
            return false;
        case firmware::ChoiceKind::refuse:
            break;
    }
    // Why the controller could not be identified says more than that no
    // file fits a controller of unknown model.
    if (identification.failure) std::rethrow_exception(identification.failure);
    // Reached on a refusal when the controller was identified: the chooser's reason becomes a
    // file_unusable failure.
    fail(outcome, FailureKind::file_unusable, choice.reason);
    return false;
}

void FlashJob::would_flash(FlashOutcome& outcome, const firmware::FirmwareFile& firmware) {
    // What the flash would meet first: the file (unless the server's file
    // was only looked up), then a failed identification.
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    if (!firmware.not_fetched && !std::filesystem::is_regular_file(firmware.path, ec))
        return fail(outcome, FailureKind::file_unusable, std::string(MSG_INVALID_FILE));
    // The rethrown failure ends in run's handler, where kind_of classifies it.
    if (context_.known && context_.known->failure) std::rethrow_exception(context_.known->failure);
    outcome.success = true;
    outcome.message = would_flash_text(firmware.path, outcome.firmware_version);
    outcome.level = std::string(LEVEL_INFO);
}

// Used while confirming: an InterruptedError leaves the function, and an Error means "not back
// yet".
std::optional<model::device_info> FlashJob::identify_quietly() {
    try {
        return context_.env.identify(target_.web_address(), options_.username, options_.password, context_.cancel);
    } catch (const InterruptedError&) {
        throw;
    } catch (const Error&) {
        return std::nullopt;  // an odd answer counts as none: ask again
    }
}

void FlashJob::confirm(FlashOutcome& outcome) {
    // The controller restarts on its new firmware: ask until it answers.
    context_.print_msg(StageReached{Stage::confirming});
    // The timeout in seconds becomes a steady-clock deadline; for example, 120.0 puts it 120 s
    // from now.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.verify_timeout_s));
    const auto interrupted = [&outcome] {
        fail(outcome, FailureKind::interrupted, std::string(MSG_INTERRUPTED_WAITING));
        outcome.interrupted = true;
    };
    for (;;) {
        // Each round waits one interval first, or ends at once on an interrupt, so the first
        // identification comes one interval after the flash.
        if (context_.cancel.wait_for_interrupt(seam_.verify_interval)) return interrupted();
        std::optional<model::device_info> after;
        try {
            after = identify_quietly();
        } catch (const InterruptedError&) {
            return interrupted();
        }
        if (after) {
            outcome.sw_version_after = after->sw_version;
            break;
        }
        // The deadline is checked only after a failed attempt, so an attempt started before the
        // deadline can still succeed after it.
        if (Clock::now() >= deadline) {
            fail(outcome, FailureKind::not_back, not_back_text(options_.verify_timeout_s));
            return;
        }
    }
    // Compared only when a version is expected. For example, a controller that came back on "1.19"
    // when "1.20" was expected gives "came back on 1.19, expected 1.20".
    if (options_.expect_version && outcome.sw_version_after != options_.expect_version) {
        fail(outcome, FailureKind::wrong_version, wrong_version_text(*outcome.sw_version_after, *options_.expect_version));
        return;
    }
    outcome.success = true;
    outcome.message = back_text(*outcome.sw_version_after);
    outcome.level = std::string(LEVEL_SUCCESS);
}

}  // namespace vx::flash
