// --canary, --max-failures and --retry-failed of `flash`: the rollout rules,
// bound straight into the run's options, and the earlier run whose
// unfinished controllers are flashed again.
#pragma once

#include <CLI/CLI.hpp>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "device/flash/controller_address.hpp"
#include "device/flash/rollout_options.hpp"

namespace vx::cli {

// Adds the three options to `command`; --retry-failed fills `retry_failed`.
void add_rollout_options(CLI::App& command, flash::RolloutOptions& rollout, std::optional<std::string>& retry_failed);

// The controllers to flash again: those the summary in `path` ("-":
// `standard_input`) did not see succeed. Throws UsageError naming the file
// when -i or --targets also name controllers (`other_targets`), and
// TargetListError when the file holds no summary or nothing to retry.
std::vector<flash::Target> retry_failed_targets(const std::string& path, bool other_targets,
                                                std::istream& standard_input);

}  // namespace vx::cli
