// Reports what this process inherited, for tests of the child start:
//
//   handle_report NUMBER...
//
// writes one JSON line: "open", every open end it holds (null where the
// system cannot list them), and "pipes", for each NUMBER given, the bytes
// waiting in the pipe end of that number (-1 when it holds no such pipe
// end). A parent plants a pipe holding a few bytes and passes its number:
// a child that sees those bytes inherited it.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "tarvik/platform/command_line.h"
#include "tarvik/platform/open_handles.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;

int main(int argc, char** argv) {
    platform::init_process();
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    JsonValue report = JsonValue::object();
    if (const auto open = platform::list_open_handles()) {
        JsonValue list = JsonValue::array();
        for (const std::uint64_t n : *open)
            list.push(JsonValue(static_cast<std::int64_t>(n)));
        report.set("open") = std::move(list);
    } else {
        report.set("open") = JsonValue();
    }
    JsonValue pipes = JsonValue::object();
    for (std::size_t i = 0; i < args.size(); ++i)
        pipes.set(args[i]) = platform::pipe_bytes_waiting(std::strtoull(args[i].c_str(), nullptr, 10));
    report.set("pipes") = std::move(pipes);
    const std::string line = dump(report) + "\n";
    return platform::write_stdout(line.data(), line.size()) ? 0 : 1;
}
