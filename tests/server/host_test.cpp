// The host every call is given: the machine's own answers, the forwarding
// wrapper, and the fake host's changes, children and clock that the other
// tests lean on.
#include <gtest/gtest.h>

#include "tarvik/platform/host.h"
#include "tests/support/fake_host.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_child.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

TEST(SystemHost, LookupsAreTheMachines) {
    const platform::Host& host = platform::system_host();
    // The Broker's endpoint is the pipe name the desktop application serves.
    EXPECT_EQ(host.broker_endpoint("tok-1"), u"\\\\.\\pipe\\TarvikQueryBroker.tok-1");
    EXPECT_EQ(host.broker_endpoint(""), u"\\\\.\\pipe\\TarvikQueryBroker.");
    // A program by its stem, the system's suffix added: the stand-in beside
    // this test program is found first, in the program's own folder.
    EXPECT_EQ(host.find_program(u"rg_standin"), built_program("rg_standin").u16string());
    EXPECT_EQ(host.own_folder(), built_program("rg_standin").parent_path().u16string());
    EXPECT_EQ(host.find_program(u"no-such-program-here"), u"");
    EXPECT_TRUE(host.process_running(platform::current_process_id()));
    EXPECT_FALSE(host.process_running(0));
    // The clock never goes back (its tick may be coarser than a sleep).
    const std::uint64_t before = host.monotonic_ms();
    host.sleep_ms(5);
    EXPECT_GE(host.monotonic_ms(), before);
}

// Every call reaches the wrapped host; a variant overrides only what differs.
TEST(HostWrapper, ForwardsEveryCall) {
    FakeHost fake;
    fake.add_file(memory_path("w/a.txt"), "abc");
    fake.set_program(u"rg", memory_path("bin/rg"));
    fake.set_own_folder(memory_path("program"));
    fake.set_registered_pythons({memory_path("py/python")});
    fake.set_running(77);
    fake.set_broker_endpoint_prefix(u"endpoint:");
    fake.queue_child(std::make_unique<ScriptedChild>(ChildScript{}, &fake.clock()));
    const platform::HostWrapper host(fake);

    EXPECT_EQ(host.file_type(memory_path("w/a.txt")), platform::FileType::Regular);
    EXPECT_EQ(host.weakly_canonical(memory_path("w/./a.txt")), memory_path("w/a.txt"));
    EXPECT_FALSE(host.is_link(memory_path("w/a.txt")));
    std::vector<platform::DirectoryEntry> entries;
    EXPECT_EQ(host.list_directory(memory_path("w"), entries), platform::ListStatus::Ok);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_NE(host.open_readable(memory_path("w/a.txt")), nullptr);
    EXPECT_EQ(host.read_capped(memory_path("w/a.txt"), 10, nullptr), "abc");
    EXPECT_TRUE(host.make_directories(memory_path("w/d/e")));
    EXPECT_TRUE(host.remove_tree(memory_path("w/d")));
    platform::StartFailure failure;
    platform::SpawnOptions options;
    options.program = memory_path("bin/rg");
    EXPECT_NE(host.start_child(options, failure), nullptr);
    fake.advance(40);
    EXPECT_EQ(host.monotonic_ms(), 40u);
    host.sleep_ms(2);
    EXPECT_EQ(fake.monotonic_ms(), 42u);
    EXPECT_TRUE(host.process_running(77));
    EXPECT_EQ(host.find_program(u"rg"), memory_path("bin/rg"));
    EXPECT_EQ(host.own_folder(), memory_path("program"));
    EXPECT_EQ(host.registered_pythons(), std::vector<WideString>{memory_path("py/python")});
    EXPECT_EQ(host.broker_endpoint("t"), u"endpoint:t");

    using Call = FakeHost::Call;
    std::vector<Call> kinds;
    for (const auto& call : fake.calls())
        kinds.push_back(call.call);
    EXPECT_EQ(kinds, (std::vector<Call>{Call::Status, Call::Canonical, Call::LinkTest, Call::List, Call::Open,
                                        Call::Open, Call::Read, Call::MakeDirectories, Call::RemoveTree, Call::Start,
                                        Call::ProcessQuery, Call::FindProgram}));
}

// Directories are made where the system would make them (through a link
// on the way, stopped by a file), and a tree is removed without following
// a link; refused paths are left as they are.
TEST(FakeHost, MakesAndRemovesLikeTheSystem) {
    FakeHost host;
    host.add_folder(memory_path("real"));
    host.add_link(memory_path("w/linked"), memory_path("real"));
    host.add_file(memory_path("w/file"));
    EXPECT_TRUE(host.make_directories(memory_path("w/linked/a/b")));
    EXPECT_EQ(host.file_type(memory_path("real/a/b")), platform::FileType::Directory);
    EXPECT_FALSE(host.make_directories(memory_path("w/file/sub")));
    EXPECT_EQ(host.file_type(memory_path("w/file")), platform::FileType::Regular);
    host.refuse(FakeHost::Call::MakeDirectories, memory_path("w/no"));
    EXPECT_FALSE(host.make_directories(memory_path("w/no")));
    EXPECT_EQ(host.file_type(memory_path("w/no")), platform::FileType::NotFound);

    EXPECT_TRUE(host.remove_tree(memory_path("w/linked")));
    EXPECT_EQ(host.file_type(memory_path("w/linked")), platform::FileType::NotFound);
    EXPECT_EQ(host.file_type(memory_path("real/a/b")), platform::FileType::Directory);  // the target stays
    EXPECT_TRUE(host.remove_tree(memory_path("w/never-there")));
    host.refuse(FakeHost::Call::RemoveTree, memory_path("real"));
    EXPECT_FALSE(host.remove_tree(memory_path("real")));
    EXPECT_EQ(host.file_type(memory_path("real/a")), platform::FileType::Directory);
}

// Children come from the queue, then the factory; with neither, or when
// refused, a start fails as the system's would, and every start is kept.
TEST(FakeHost, StartsScriptedChildrenOnly) {
    FakeHost host;
    platform::SpawnOptions options;
    options.program = memory_path("bin/tool");
    platform::StartFailure failure;
    EXPECT_EQ(host.start_child(options, failure), nullptr);
    EXPECT_EQ(failure.kind, platform::SpawnFailure::Process);
    EXPECT_EQ(failure.system_error, 2u);

    host.queue_child(std::make_unique<ScriptedChild>(ChildScript{}, &host.clock()));
    int made = 0;
    host.on_start([&](const platform::SpawnOptions&) {
        ++made;
        return std::make_unique<ScriptedChild>(ChildScript{}, &host.clock());
    });
    EXPECT_NE(host.start_child(options, failure), nullptr);
    EXPECT_EQ(made, 0);  // the queued one first
    EXPECT_NE(host.start_child(options, failure), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(failure.kind, platform::SpawnFailure::None);

    host.fail_next_start({platform::SpawnFailure::Job, 87});
    EXPECT_EQ(host.start_child(options, failure), nullptr);
    EXPECT_EQ(failure.kind, platform::SpawnFailure::Job);
    EXPECT_EQ(failure.system_error, 87u);
    EXPECT_NE(host.start_child(options, failure), nullptr);  // only the next one
    host.refuse(FakeHost::Call::Start, memory_path("bin/tool"));
    EXPECT_EQ(host.start_child(options, failure), nullptr);
    EXPECT_EQ(failure.system_error, 5u);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(host.starts().size(), 6u);
}

TEST(FakeHost, ClockMovesOnlyWhenMoved) {
    FakeHost host;
    EXPECT_EQ(host.monotonic_ms(), 0u);
    EXPECT_EQ(host.monotonic_ms(), 0u);
    host.advance(250);
    host.sleep_ms(50);
    EXPECT_EQ(host.monotonic_ms(), 300u);
    host.set_clock_step(10);
    EXPECT_EQ(host.monotonic_ms(), 300u);
    EXPECT_EQ(host.monotonic_ms(), 310u);
    // A scripted child on the host's clock moves it while it is waited for.
    host.set_clock_step(0);
    ChildScript script;
    script.exit_at_ms = 1000;
    ScriptedChild child(script, &host.clock());
    EXPECT_EQ(child.wait(5000), std::optional<int>(0));
    EXPECT_EQ(host.monotonic_ms(), 1000u);
}
