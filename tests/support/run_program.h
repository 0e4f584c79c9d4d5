// Runs a built executable of this project with pipes, feeds it input from
// a writer thread (so a chatty child never deadlocks us) and collects its
// output and exit code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/platform/process.h"

namespace tarvikapp::testing {

struct RunResult {
    bool started = false;
    int exit_code = -1;  // -1 when the child had to be killed
    std::string out;
};

struct RunOptions {
    std::vector<std::string> args;  // after the program name
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    platform::ChildStream in = platform::ChildStream::Pipe;
    platform::ChildStream out = platform::ChildStream::Pipe;
    std::uint32_t timeout_ms = 60000;
    bool close_input = true;                  // close standard input after writing
    std::filesystem::path working_directory;  // empty: ours
};

// Path of a program built beside the test executable ("tarvik-broker").
std::filesystem::path built_program(const std::string& name);

RunResult run_program(const std::filesystem::path& program, const RunOptions& options);

// tarvik-broker with a clean environment for its own variables plus `env`.
RunResult run_broker(const std::string& input, std::vector<std::pair<std::string, std::optional<std::string>>> env = {
                                                   {"TARVIK_BROKER_TOKEN", "test-token"}});

// Splits output into lines (without their line feeds).
std::vector<std::string> output_lines(const std::string& out);

}  // namespace tarvikapp::testing
