// scan_safeguard on arbitrary bytes: no crash, no sanitizer report, time
// bounded by the prefilters and candidate finders, and the findings keep
// their promises (at most 128 listed, previews of at most 180 bytes,
// columns inside their lines, 16-digit fingerprints, a blocking finding
// past a full list kept); the terminal view shows only bytes of its line
// and keeps the line count, and a review of a text cut in two finishes.
// For every row of the detector table and every
// short line: a line without the row's features has no match of its
// expression (nor, for a hard-coded form, a credential name without the
// credential-word feature), and where the row has a finder, the anchored searches at its
// candidates capture exactly what a plain search over the whole line
// captures. The credential families agree with themselves run without
// shared runs, and their keyword pass never hides a finding. A text that
// passes the quick exit gives no finding when every line is reviewed
// anyway.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy/safeguard_families.h"
#include "broker/policy/safeguard_review.h"
#include "broker/policy/safeguard_terminal.h"
#include "broker/policy/safeguard_text.h"

using namespace tarvikapp;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same(const PatternMatch::Span& a, const PatternMatch::Span& b) {
    return a.matched == b.matched && (!a.matched || (a.begin == b.begin && a.end == b.end));
}

// The credential families of one line: the keyword pass never hides a
// finding, findings lie inside the line, and remembering runs from one
// keyword to the next changes nothing.
void check_families(std::string_view line) {
    std::vector<FamilyFinding> shared, alone;
    find_family_credentials(line, shared);
    find_family_credentials_unshared(line, alone);
    check(shared.size() == alone.size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        check(std::string_view(shared[i].detector) == alone[i].detector);
        check(shared[i].position == alone[i].position && shared[i].length == alone[i].length);
        check(shared[i].length > 0 && shared[i].position + shared[i].length <= line.size());
    }
    if (!shared.empty()) check(may_hold_family_credential(line));
}

void check_rows(std::string_view line) {
    check_families(line);
    const LineView view(line);
    for (const ContentDetector& d : content_detectors()) {
        if (!d.expression) {
            bool any = false;
            for_each_string_literal(line, false, [&](const LiteralView&) { any = true; });
            check(!any || view.has(d.features));
            continue;
        }
        std::vector<PatternMatch> plain;
        if (!d.expression->find_all(view, nullptr, plain)) continue;  // the engine gave up
        check(plain.empty() || view.has(d.features));
        // A hard-coded form reports only credential names.
        for (const PatternMatch& m : plain) {
            if (d.role == DetectorRole::hardcoded && m.group1.matched &&
                is_credential_name(line.substr(m.group1.begin, m.group1.end - m.group1.begin)))
                check(view.has(finding_features(d)));
        }
        if (!d.finder) continue;
        std::vector<PatternMatch> fast;
        check(d.expression->find_all(view, d.finder, fast));
        check(fast.size() == plain.size());
        if (d.role == DetectorRole::hardcoded) {
            const std::size_t first = d.finder(view, 0);
            check((first == std::string_view::npos) == plain.empty());
            if (!plain.empty()) {
                check(hardcoded_name_at(line, first) ==
                      line.substr(plain[0].group1.begin, plain[0].group1.end - plain[0].group1.begin));
            }
        }
        for (std::size_t i = 0; i < fast.size(); ++i) {
            // A plain search may start a match earlier (at optional text
            // before the name); where it ends and what it captures agree.
            check(fast[i].whole.end == plain[i].whole.end);
            check(same(fast[i].group1, plain[i].group1));
            check(same(fast[i].group2, plain[i].group2));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kSources[] = {"terminal-transcript", "conf/app.ini", ".env", "src/.env.example"};
    SafeGuardSettings settings;
    settings.protected_path_patterns = {"*.ini", "src/*"};
    const std::string_view source = kSources[data[0] % 4];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const SafeGuardResult r = scan_safeguard(settings, source, text);
    check(r.findings.size() <= kMaxSafeGuardFindings);
    check(r.content_flagged == !r.findings.empty());
    check(r.first_unlisted_blocking.has_value() == (r.unlisted_blocking > 0));
    check(!r.first_unlisted_blocking || r.findings.size() == kMaxSafeGuardFindings);
    std::vector<const SafeGuardFinding*> all;
    for (const SafeGuardFinding& f : r.findings)
        all.push_back(&f);
    if (r.first_unlisted_blocking) all.push_back(&*r.first_unlisted_blocking);
    for (const SafeGuardFinding* f : all) {
        check(f->preview.size() <= 180);
        check(f->fingerprint.size() == 16);
        check(f->line.has_value() && f->column.has_value() && *f->line >= 1 && *f->column >= 1);
        check(f->blocking == 0 || f->blocking == 1);
        check(f->kind >= DetectorKind::provider_credential && f->kind <= DetectorKind::high_entropy);
    }
    check(!r.first_unlisted_blocking || r.first_unlisted_blocking->blocking == 1);

    if (passes_quick_exit(text)) check(scan_every_line(content_detectors(), source, text).findings.empty());

    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        if (end - begin <= 4096) check_rows(text.substr(begin, end - begin));
        begin = end + 1;
    }

    // The terminal view: every byte shown comes from its line, at the
    // place the origin says; the changed lines keep the line count.
    std::vector<std::size_t> origin;
    const std::string_view first_line = text.substr(0, std::min<std::size_t>(text.find('\n'), 4096));
    const std::string shown = screen_line(first_line, &origin);
    check(origin.size() == shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        check(origin[i] < first_line.size() && first_line[origin[i]] == shown[i]);
    check(terminal_line_start(first_line) <= first_line.size());
    const std::string changes = screen_changes(text);
    check(std::count(changes.begin(), changes.end(), '\n') == std::count(text.begin(), text.end(), '\n'));
    (void)armoured_block_open_after(text, "-----BEGIN RSA PRIVATE KEY-----");

    // The whole review under the default settings: no data folder, so no
    // settings file (the user's own never decides what is fuzzed); also
    // with the text cut in two as output events are.
    JsonValue out;
    (void)review_text(AppDataPaths{}, platform::system_host(), text, out);
    const std::size_t cut = data[0] % (text.size() + 1);
    ReviewContext split;
    split.before = std::string(text.substr(0, cut));
    split.text = text.substr(cut);
    split.before_counts = (data[0] & 1) != 0;
    JsonValue split_out;
    (void)review_text(AppDataPaths{}, platform::system_host(), text, {split}, split_out);
    return 0;
}
