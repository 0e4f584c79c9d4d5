#include "broker/policy/safeguard_review.h"

#include <algorithm>
#include <utility>

#include "broker/policy/safeguard_families.h"
#include "broker/policy/safeguard_paths.h"
#include "broker/policy/safeguard_text.h"

namespace tarvikapp {

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The assigned text up to the first ',' or ';' outside quotes and brackets.
std::string_view cut_assigned(std::string_view text) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if ((c == ',' || c == ';') && depth == 0) {
            return text.substr(0, i);
        }
    }
    return text;
}

struct LineScan {
    SafeGuardResult& result;
    std::string_view source;
    std::uint64_t number;
    std::string_view line;
    Spans masked;   // every value flagged on the line, listed or not
    Spans blocked;  // the blocking ones

    void flag(const char* detector, DetectorKind kind, std::int32_t blocking, std::size_t pos, std::size_t len,
              std::string_view value) {
        masked.emplace_back(pos, len);
        if (blocking == 1) blocked.emplace_back(pos, len);
        add_finding(result, detector, kind, source, number, blocking, line, pos, len, value);
    }

    // The engine gave up: the whole line counts as flagged by that detector.
    void incomplete(const ContentDetector& d) {
        flag(d.id, d.kind, 1, 0, line.size(), line);
        add_unique(result.reasons, kIncompleteReason);
    }

    void run_expression(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches) {
        matches.clear();
        if (!d.expression->find_all(view, d.finder, matches)) incomplete(d);
    }

    void values(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches) {
        run_expression(d, view, matches);
        for (const PatternMatch& m : matches) {
            const PatternMatch::Span& v = m.group1.matched ? m.group1 : m.whole;
            const std::string_view value = line.substr(v.begin, v.end - v.begin);
            if (!is_placeholder(value)) flag(d.id, d.kind, 1, v.begin, v.end - v.begin, value);
        }
    }

    void literals(const ContentDetector& d) {
        // The unescaped text is at least half its span and at most all of
        // it: spans outside 32..1024 cannot be 32..512 bytes long.
        for_each_string_literal(
            line, false,
            [&](const LiteralView& lit) {
                if (is_high_entropy(lit.text)) flag(d.id, d.kind, 0, lit.start, lit.span, lit.text);
            },
            32, 1024);
    }

    void hardcoded(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches) {
        const std::size_t first = d.finder ? d.finder(view, 0) : 0;
        if (d.finder && (first == std::string_view::npos || !is_credential_name(hardcoded_name_at(line, first))))
            return;
        run_expression(d, view, matches);
        for (const PatternMatch& m : matches) {
            if (!m.group1.matched || !m.group2.matched) continue;
            if (!is_credential_name(line.substr(m.group1.begin, m.group1.end - m.group1.begin))) continue;
            const std::string_view assigned = cut_assigned(line.substr(m.group2.begin, m.group2.end - m.group2.begin));
            std::vector<StringLiteral> candidates = string_literals(assigned, true);
            if (candidates.empty() && is_env_or_config_path(source)) {
                if (auto bare = bare_value(assigned)) candidates.push_back(std::move(*bare));
            }
            for (const StringLiteral& c : candidates) {
                if (is_placeholder(c.text)) continue;
                flag(c.fallback ? "content.hardcoded_credential_fallback" : d.id, d.kind, 1, m.group2.begin + c.start,
                     c.span, c.text);
            }
        }
    }

    // The credential families, after the table: a value that a detector
    // of the table already blocks is not reported again.
    void families() {
        thread_local std::vector<FamilyFinding> found;
        found.clear();
        find_family_credentials(line, found);
        for (const FamilyFinding& f : found) {
            const bool seen = std::any_of(blocked.begin(), blocked.end(), [&](const auto& b) {
                return f.position < b.first + b.second && b.first < f.position + f.length;
            });
            const std::string_view value = line.substr(f.position, f.length);
            if (!seen && !is_placeholder(value)) flag(f.detector, f.kind, 1, f.position, f.length, value);
        }
    }
};

void scan_line(const std::vector<ContentDetector>& detectors, LineScan& s) {
    const LineView view(s.line);
    std::vector<PatternMatch> matches;
    for (const ContentDetector& d : detectors) {
        if (!view.has(finding_features(d))) continue;
        switch (d.role) {
            case DetectorRole::value:
                s.values(d, view, matches);
                break;
            case DetectorRole::literal:
                s.literals(d);
                break;
            case DetectorRole::hardcoded:
                s.hardcoded(d, view, matches);
                break;
        }
    }
    s.families();
}

}  // namespace

bool passes_quick_exit(const std::vector<ContentDetector>& detectors, std::string_view text) {
    std::vector<std::uint32_t> needs;
    for (const ContentDetector& d : detectors)
        needs.push_back(finding_features(d));
    // Most texts that need a review show it early (a quote, say): the
    // scan stops there instead of reading the whole text twice.
    const LineView view(text, needs);
    for (std::uint32_t n : needs) {
        if (view.has(n)) return false;
    }
    return !may_hold_family_credential(text);
}

bool passes_quick_exit(std::string_view text) {
    return passes_quick_exit(content_detectors(), text);
}

void add_finding(SafeGuardResult& result, const char* detector, DetectorKind kind, std::string_view source,
                 std::uint64_t line_number, std::int32_t blocking, std::string_view line, std::size_t position,
                 std::size_t length, std::string_view value) {
    const bool listed = result.findings.size() < kMaxSafeGuardFindings;
    if (!listed) {
        if (blocking != 1) return;
        ++result.unlisted_blocking;
        if (result.first_unlisted_blocking) return;
    }
    result.content_flagged = true;
    add_unique(result.detector_ids, detector);
    add_unique(result.reasons, kContentReason);
    SafeGuardFinding f;
    f.detector = detector;
    f.kind = kind;
    f.source = std::string(source);
    f.line = line_number;
    f.column = position + 1;
    f.blocking = blocking;
    f.fingerprint = fingerprint(value);
    f.preview = mask_preview(line, position, length);
    if (listed)
        result.findings.push_back(std::move(f));
    else
        result.first_unlisted_blocking = std::move(f);
}

SafeGuardResult scan_every_line(const std::vector<ContentDetector>& detectors, std::string_view source,
                                std::string_view text) {
    SafeGuardResult result;
    result.example_name = is_example_name(guard_basename(normalize_guard_path(source)));
    std::uint64_t number = 0;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;

        const std::size_t first = result.findings.size();
        const bool had_unlisted = result.first_unlisted_blocking.has_value();
        LineScan scan{result, source, number, line, {}, {}};
        scan_line(detectors, scan);
        // All findings of a line share one preview that hides every value
        // flagged on it, including values past the cap.
        const bool new_unlisted = !had_unlisted && result.first_unlisted_blocking;
        if (result.findings.size() > first || new_unlisted) {
            const std::string preview = mask_values(line, std::move(scan.masked));
            for (std::size_t i = first; i < result.findings.size(); ++i)
                result.findings[i].preview = preview;
            if (new_unlisted) result.first_unlisted_blocking->preview = preview;
        }
        if (last) break;
        begin = end + 1;
    }
    return result;
}

SafeGuardResult scan_content_with(const std::vector<ContentDetector>& detectors, std::string_view source,
                                  std::string_view text) {
    if (passes_quick_exit(detectors, text)) {
        SafeGuardResult result;
        result.example_name = is_example_name(guard_basename(normalize_guard_path(source)));
        return result;
    }
    return scan_every_line(detectors, source, text);
}

SafeGuardResult scan_content(const DetectorSet&, std::string_view source, std::string_view text) {
    return scan_content_with(content_detectors(), source, text);
}

SafeGuardResult scan_safeguard(const SafeGuardSettings& settings, std::string_view source, std::string_view text) {
    SafeGuardResult result;
    if (!settings.enabled) return result;
    const DetectorSet set = build_detector_set(settings);
    check_path(set, source, result);
    SafeGuardResult content = scan_content(set, source, text);
    result.content_flagged = content.content_flagged;
    for (const std::string& id : content.detector_ids)
        add_unique(result.detector_ids, id);
    for (const std::string& r : content.reasons)
        add_unique(result.reasons, r);
    result.findings = std::move(content.findings);
    result.unlisted_blocking = content.unlisted_blocking;
    result.first_unlisted_blocking = std::move(content.first_unlisted_blocking);
    return result;
}

bool review_text(const AppDataPaths& data, const platform::FileSystem& files, std::string_view text, JsonValue& out) {
    if (text.empty()) return false;
    SafeGuardSettings settings;
    try {
        if (!load_safeguard_settings(files, data.safeguard_settings_file, settings)) settings.enabled = true;
    } catch (...) {
        settings.enabled = true;
    }
    if (!settings.enabled) return false;
    const SafeGuardResult result = scan_safeguard(settings, "terminal-transcript", text);
    out = JsonValue::array();
    bool any = false;
    auto list = [&](const SafeGuardFinding& f) {
        JsonValue item = JsonValue::object();
        item.set("detector") = f.detector;
        item.set("preview") = f.preview;
        out.push(std::move(item));
        any = true;
    };
    for (const SafeGuardFinding& f : result.findings) {
        if (f.blocking == 1) list(f);
    }
    // The list filled up with findings that do not block (a lockfile's
    // hashes, say) before the first one that does: that one says why.
    if (!any && result.first_unlisted_blocking) list(*result.first_unlisted_blocking);
    return any;
}

}  // namespace tarvikapp
