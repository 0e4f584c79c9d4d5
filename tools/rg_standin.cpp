// Stand-in for ripgrep in tests: answers in ripgrep's JSON message format.
//
// TARVIK_RG_STANDIN_MODE selects what it does:
//   (unset)  one "match" message per command-line argument, in order: the
//            argument as the line text and its position as the line
//            number, between "begin" and "summary" messages; plus a line of
//            error text, which ripgrep mixes into the same pipe.
//   flood    "match" messages until a write fails (or 256 MiB, so that a
//            reader that never stops cannot keep it running); then the
//            byte count written goes to the file named by
//            TARVIK_RG_STANDIN_REPORT, half a second later, so that the
//            report exists when a search returns only if the search
//            waited for this process to exit. The matches are in
//            TARVIK_RG_STANDIN_PATH when that is set, else in flood.txt.
//   fail     error text only and exit code 2, like ripgrep given a bad
//            pattern.
//   walk     the default messages, then TARVIK_RG_STANDIN_WALK_MS
//            milliseconds (default 6000) without a write, like ripgrep
//            walking a large tree where nothing more matches, then exit 0.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/command_line.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;

namespace {

JsonValue text_member(const std::string& text) {
    JsonValue v = JsonValue::object();
    v.set("text") = text;
    return v;
}

std::string match_line(const std::string& path, const std::string& text, std::int64_t line_number) {
    JsonValue submatch = JsonValue::object();
    submatch.set("end") = static_cast<std::int64_t>(text.size());
    submatch.set("match") = text_member(text);
    submatch.set("start") = 0;
    JsonValue data = JsonValue::object();
    data.set("absolute_offset") = 0;
    data.set("line_number") = line_number;
    data.set("lines") = text_member(text + "\n");
    data.set("path") = text_member(path);
    data.set("submatches").push(std::move(submatch));
    JsonValue message = JsonValue::object();
    message.set("data") = std::move(data);
    message.set("type") = "match";
    return dump(message) + "\n";
}

bool write(const std::string& s) {
    return platform::write_stdout(s.data(), s.size());
}

}  // namespace

int main(int argc, char** argv) {
    platform::init_process();  // a closed pipe must fail the write, not end the process
    const std::string mode = platform::env_value("TARVIK_RG_STANDIN_MODE").value_or("");
    if (mode == "fail") {
        std::fputs("rg: regex parse error: unclosed group\n", stderr);
        return 2;
    }
    if (mode == "flood") {
        const std::string path = platform::env_value("TARVIK_RG_STANDIN_PATH").value_or("flood.txt");
        std::string block;
        for (int i = 1; block.size() < 65536; ++i)
            block += match_line(path, "flood line", i);
        std::uint64_t written = 0;
        while (written < (256u << 20) && write(block))
            written += block.size();
        platform::sleep_ms(500);
        std::ofstream(platform::env_value("TARVIK_RG_STANDIN_REPORT").value_or("rg_standin_report.txt")) << written;
        return 0;
    }

    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    write(R"({"type":"begin","data":{"path":{"text":"argv"}}})"
          "\n");
    std::fputs("rg_standin: this line is not JSON\n", stderr);
    std::fflush(stderr);
    for (std::size_t i = 0; i < args.size(); ++i)
        write(match_line("argv", args[i], static_cast<std::int64_t>(i + 1)));
    write(R"({"type":"summary","data":{"stats":{"matches":1}}})"
          "\n");
    if (mode == "walk") {
        const std::string ms = platform::env_value("TARVIK_RG_STANDIN_WALK_MS").value_or("6000");
        platform::sleep_ms(static_cast<std::uint32_t>(std::stoul(ms)));
    }
    return 0;
}
