#pragma once

namespace vx::cli {

// Parses the arguments, runs one command and returns the process status.
int run(int argc, char** argv);

}  // namespace vx::cli
