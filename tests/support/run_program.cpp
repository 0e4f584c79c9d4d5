/*
 * Runs a child program for a test, feeding its input and draining its output at the same time so
 * that neither pipe can fill up and stall the other. The broker runner builds its options and
 * program path here, then goes through the same general runner. Output comes back as one string,
 * which can then be split into lines.
 */
#include "tests/support/run_program.h"

#include <thread>

#include "tarvik/platform/self.h"

namespace tarvikapp::testing {

// Borrows the running test's own extension, so "tarvik-broker" becomes "tarvik-broker.exe" when
// the test is an .exe.
std::filesystem::path built_program(const std::string& name) {
    std::filesystem::path self = platform::own_executable_path();
    return self.parent_path() / (name + self.extension().string());
}

RunResult run_program(const std::filesystem::path& program, const RunOptions& options) {
    RunResult result;
    platform::ChildProcess child;
    platform::SpawnOptions spawn;
    spawn.program = program;
    spawn.args = options.args;
    spawn.env = options.env;
    spawn.in = options.in;
    spawn.out = options.out;
    spawn.working_directory = options.working_directory;
    // A failed start leaves started false, exit_code -1 and out empty.
    if (!child.start(spawn)) return result;
    result.started = true;

    std::thread writer([&] {
        if (options.in != platform::ChildStream::Pipe) return;
        // A child that exits early makes this write fail; that is expected.
        if (!options.input.empty()) child.write_input(options.input.data(), options.input.size());
        if (options.close_input) child.close_input();
    });
    if (options.out == platform::ChildStream::Pipe) {
        char buf[65536];
        for (;;) {
            const auto n = child.read_output(buf, sizeof buf);
            if (n <= 0) break;
            result.out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The timeout counts from here, once any piped output has ended.
    auto code = child.wait(options.timeout_ms);
    if (!code) {
        child.kill();
        child.wait(10000);
    }
    // Joined after the child has ended or been killed, because a write to a child that isn't
    // reading can block until then.
    writer.join();
    result.exit_code = code ? *code : -1;
    return result;
}

RunResult run_broker(const std::string& input,
                     std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    RunOptions options;
    options.input = input;
    // Start from none of our variables, so the caller's environment never leaks in.
    for (const char* name : {"TARVIK_SSH_ASKPASS_MODE", "TARVIK_SSH_PASSPHRASE", "TARVIK_BROKER_TOKEN",
                             "TARVIK_WORKSPACE_ONLY", "TARVIK_WORKSPACE_SCOPE_FILE", "TARVIK_WORKSPACE_ROOTS"})
        options.env.emplace_back(name, std::nullopt);
    for (auto& e : env) options.env.push_back(std::move(e));
    return run_program(built_program("tarvik-broker"), options);
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final line feed adds none.
std::vector<std::string> output_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t nl = out.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(out.substr(start));
            break;
        }
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace tarvikapp::testing
