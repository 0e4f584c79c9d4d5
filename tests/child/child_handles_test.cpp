// A started child holds its three standard streams and what it is asked
// to inherit, nothing else: an end this process holds inheritable (as one
// our own parent left us without close-on-exec would be) is not passed on,
// contained or not. The child reports what it holds (handle_report); the
// planted end is a pipe with bytes in it, so a child that got it says so.
#include <gtest/gtest.h>

#include <string>

#include "core/json_value.h"
#include "tarvik/platform/handle_file.h"
#include "tarvik/platform/open_handles.h"
#include "tarvik/platform/process.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;

namespace {

JsonValue report_of(const platform::HandleFile& planted, bool contain, bool inherit) {
    platform::SpawnOptions spawn;
    spawn.program = tarvikapp::testing::built_program("handle_report");
    spawn.args = {std::to_string(planted.number())};
    spawn.in = platform::ChildStream::Null;
    spawn.out = platform::ChildStream::Pipe;
    spawn.err = platform::ChildStream::Null;
    spawn.contain = contain;
    if (inherit) spawn.inherit = {planted.number()};
    platform::ChildProcess child;
    if (!child.start(spawn)) return JsonValue();
    std::string out;
    char buffer[4096];
    for (std::int64_t n; (n = child.read_output(buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(child.wait(30000).value_or(-1), 0);
    return parse_json(out);
}

TEST(ChildHandles, OnlyTheStandardThreeAndWhatIsAskedFor) {
    platform::HandleFile reader, writer;
    ASSERT_TRUE(platform::create_pipe(reader, writer));
    ASSERT_TRUE(writer.write_all("planted", 7));
    ASSERT_TRUE(platform::make_inheritable(reader.number()));
    ASSERT_TRUE(platform::make_inheritable(writer.number()));
    const std::string planted = std::to_string(reader.number());
    for (const bool contain : {false, true}) {
        for (const bool inherit : {false, true}) {
            SCOPED_TRACE(std::string(contain ? "contained" : "not contained") + (inherit ? ", inheriting it" : ""));
            const JsonValue report = report_of(reader, contain, inherit);
            ASSERT_TRUE(report.is_object());
            // Asked for, it arrives with its bytes: the probe sees an inherited end.
            EXPECT_EQ(report.get("pipes").get(planted).as_int64(-2), inherit ? 7 : -1);
            const JsonValue& open = report.get("open");
            if (open.is_null()) continue;  // the system cannot list a process's ends
            std::string expected = "[0,1,2" + (inherit ? "," + planted : std::string()) + "]";
            EXPECT_EQ(dump(open), expected);
        }
    }
}

}  // namespace
