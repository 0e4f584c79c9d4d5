// scan_safeguard on arbitrary bytes: no crash, no sanitizer report, time
// bounded by the prefilters and candidate finders, and the findings keep
// their promises (at most 128, previews of at most 180 bytes, columns
// inside their lines, 16-digit fingerprints). For short lines the anchored
// searches at the finders' candidates must capture exactly what a plain
// search over the whole line captures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy/safeguard_review.h"

using namespace tarvikapp;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void compare_finders(std::string_view line) {
    const ContentDetector* subjects[] = {&assignment_pattern(), &keyed_member_pattern(), &content_detectors()[5],
                                         &content_detectors()[6]};
    for (const ContentDetector* d : subjects) {
        std::vector<PatternMatch> fast, plain;
        const bool fast_ok = d->expression->find_all(line, d->finder, fast);
        const bool plain_ok = d->expression->find_all(line, nullptr, plain);
        if (!fast_ok || !plain_ok) continue;
        check(fast.size() == plain.size());
        if (d->kind == 5) {
            const std::size_t first = d->finder(line, 0);
            check((first == std::string_view::npos) == plain.empty());
            if (!plain.empty()) {
                check(hardcoded_name_at(line, first) ==
                      line.substr(plain[0].group1.begin, plain[0].group1.end - plain[0].group1.begin));
            }
        }
        for (std::size_t i = 0; i < fast.size(); ++i) {
            check(fast[i].group1.begin == plain[i].group1.begin && fast[i].group1.end == plain[i].group1.end);
            check(fast[i].group2.begin == plain[i].group2.begin && fast[i].group2.end == plain[i].group2.end);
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
    for (const SafeGuardFinding& f : r.findings) {
        check(f.preview.size() <= 180);
        check(f.fingerprint.size() == 16);
        check(f.line.has_value() && f.column.has_value() && *f.line >= 1 && *f.column >= 1);
        check(f.blocking == 0 || f.blocking == 1);
    }

    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        if (end - begin <= 4096) compare_finders(text.substr(begin, end - begin));
        begin = end + 1;
    }

    JsonValue out;
    (void)review_text(text, out);
    return 0;
}
