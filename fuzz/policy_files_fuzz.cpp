// The managed policy, the local policy and the Safe Guard settings files on
// arbitrary bytes. The input holds the three files one after another, each
// after a two-byte length (a short input leaves the later files empty).
// Promises checked, for a few capabilities each time:
// - the verdict is the strictest of its sources, a hard rule always blocks,
//   and the reason is one of the four texts;
// - a managed file that is there but is not a usable JSON object blocks
//   every capability; a missing or empty one, or an object without a
//   policy id, counts as absent;
// - one leading byte order mark on any file changes nothing;
// - a settings file that cannot be used never turns reviews off.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "broker/policy/app_data_paths.h"
#include "broker/policy/policy_engine.h"
#include "broker/policy/safeguard_settings.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "fuzz/fuzz_files.h"
#include "tarvik/platform/host.h"

using namespace tarvikapp;
using namespace tarvikapp::fuzzing;

namespace {

namespace fs = std::filesystem;

// The data layout under a private folder on the disk, made once.
AppDataPaths& layout() {
    static AppDataPaths paths;
    return paths;
}

std::string take(std::string_view& input) {
    if (input.size() < 2) {
        input = {};
        return {};
    }
    const std::size_t n = std::min<std::size_t>(
        static_cast<unsigned char>(input[0]) | (static_cast<std::size_t>(static_cast<unsigned char>(input[1])) << 8),
        input.size() - 2);
    std::string out(input.substr(2, n));
    input.remove_prefix(2 + n);
    return out;
}

const std::pair<const char*, const char*> kCapabilities[] = {
    {"terminal", "terminal.transcript"}, {"git", "git.force_push"}, {"git", "git.commit"}, {"x", "x.y"}};

bool known_reason(const std::string& reason) {
    return reason == "Managed organization policy." || reason == "Your local policy is more restrictive." ||
           reason == "Effective policy." || reason == "Tarvik hard rule." ||
           reason == "Tarvik hard rule \xE2\x80\x94 outside Tarvik-accessible folders.";
}

struct Outcome {
    Verdict verdicts[std::size(kCapabilities)];
    bool settings_valid;
    bool enabled;
};

Outcome evaluate(const AppDataPaths& paths, const std::string& managed, const std::string& local,
                 const std::string& settings) {
    write(paths.managed_policy_file, managed);
    write(paths.local_policy_file, local);
    write(paths.safeguard_settings_file, settings);
    Outcome out{};
    for (std::size_t i = 0; i < std::size(kCapabilities); ++i) {
        const PolicyDecision d =
            evaluate_policy(paths, platform::system_host(), kCapabilities[i].first, kCapabilities[i].second);
        check(d.effective == std::max({d.managed, d.local, d.hard}));
        check(known_reason(d.reason));
        if (lookup_rule(hard_rules(), d.domain, d.action_id, Verdict::Allow) == Verdict::Block)
            check(d.effective == Verdict::Block);
        out.verdicts[i] = d.effective;
    }
    SafeGuardSettings s;
    out.settings_valid = load_safeguard_settings(platform::system_host(), paths.safeguard_settings_file, s);
    out.enabled = s.enabled;
    if (!out.settings_valid) check(s.enabled);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const fs::path root = fs::temp_directory_path() / ("tarvik_fuzz_policy_" + unique_suffix());
    fs::create_directories(root);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    layout() = app_data_paths(root.u16string(), u"");
    make_app_data_directories(platform::system_host(), layout());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string managed = take(input);
    const std::string local = take(input);
    const std::string settings = take(input);
    const AppDataPaths& paths = layout();

    const Outcome plain = evaluate(paths, managed, local, settings);

    // What the managed file holds decides whether its rules count at all.
    ManagedPolicy policy;
    const ManagedPolicyState state =
        read_managed_policy(platform::system_host(), paths.managed_policy_file, policy);
    std::string error;
    const JsonValue parsed = parse_json(skip_utf8_bom(managed), &error);
    if (managed.empty()) {
        check(state == ManagedPolicyState::Absent);
    } else if (!error.empty() || !parsed.is_object()) {
        check(state == ManagedPolicyState::Broken);
        for (const Verdict v : plain.verdicts)
            check(v == Verdict::Block);
    } else {
        check(state == (parsed.get("policy_id").as_string().empty() ? ManagedPolicyState::NoPolicyId
                                                                    : ManagedPolicyState::Valid));
    }

    // A byte order mark in front of each file changes nothing.
    const std::string bom = "\xEF\xBB\xBF";
    if (!managed.starts_with(bom) && !local.starts_with(bom) && !settings.starts_with(bom)) {
        const Outcome marked =
            evaluate(paths, managed.empty() ? managed : bom + managed, local.empty() ? local : bom + local,
                     settings.empty() ? settings : bom + settings);
        for (std::size_t i = 0; i < std::size(kCapabilities); ++i)
            check(marked.verdicts[i] == plain.verdicts[i]);
        check(marked.settings_valid == plain.settings_valid && marked.enabled == plain.enabled);
    }
    return 0;
}
