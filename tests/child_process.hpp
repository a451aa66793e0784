// Starts a program with chosen standard streams and environment, and collects what it wrote and
// how it ended.
#pragma once

#include <string>
#include <vector>

namespace p8_test {

enum class StandardInput {
    dev_null,  // /dev/null: at end of file at once
    closed,    // descriptor 0 not open
    dev_zero,  // /dev/zero: endless
};

enum class StandardOutput {
    pipe,          // a pipe the caller reads: the normal case
    closed,        // descriptor 1 not open
    dev_full,      // /dev/full: every write fails with ENOSPC
    widowed_pipe,  // a pipe whose reader has gone, SIGPIPE ignored: writes fail with EPIPE
};

struct Launch {
    std::vector<std::string> argv;         // argv[0] is the program's path
    std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
    StandardInput input = StandardInput::dev_null;
    StandardOutput output = StandardOutput::pipe;
};

struct Outcome {
    std::string standard_output;  // empty unless the output was StandardOutput::pipe
    std::string standard_error;
    std::string termination;  // "exit status N" or "killed by signal N"
};

// Runs the launch to its end. Throws std::system_error when the process cannot be started.
Outcome run(const Launch& launch);

}  // namespace p8_test
