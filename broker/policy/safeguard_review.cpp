#include "broker/policy/safeguard_review.h"

#include <cstring>
#include <utility>

#include "broker/policy/app_data_paths.h"
#include "broker/policy/safeguard_paths.h"
#include "broker/policy/safeguard_text.h"

namespace tarvikapp {

namespace {

// Lower-case words any flagged text contains when it holds no quote. The
// credential-name endings "apikey", "private_key" and "private-key" are
// here too: without them an unquoted configuration line such as
// private_key=... would skip the review that flags it.
constexpr std::string_view kQuickExitWords[] = {
    "password",    "passwd", "secret", "token", "api_key", "api-key",     "access_key",  "access-key",
    "private key", "://",    "akia",   "asia",  "sk-",     "sk_live_",    "ghp_",        "gho_",
    "ghu_",        "ghs_",   "ghr_",   "xox",   "apikey",  "private_key", "private-key",
};

bool has_quote(std::string_view s) {
    return std::memchr(s.data(), '"', s.size()) || std::memchr(s.data(), '\'', s.size()) ||
           std::memchr(s.data(), '`', s.size());
}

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
    Spans masked;  // every value flagged on the line, recorded or not

    void flag(const char* detector, std::int32_t kind, std::int32_t blocking, std::size_t pos, std::size_t len,
              std::string_view value) {
        masked.emplace_back(pos, len);
        add_finding(result, detector, kind, source, number, blocking, line, pos, len, value);
    }

    // The engine gave up: the whole line counts as flagged by that detector.
    void incomplete(const char* detector, std::int32_t kind) {
        flag(detector, kind, 1, 0, line.size(), line);
        add_unique(result.reasons, kIncompleteReason);
    }

    void run_detector(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches) {
        matches.clear();
        if (!d.prefilter(view)) return;
        if (!d.expression->find_all(line, d.finder, matches)) incomplete(d.id, d.kind);
    }
};

void scan_line(const std::vector<ContentDetector>& detectors, LineScan& s) {
    const LineView view(s.line);
    std::vector<PatternMatch> matches;
    for (const ContentDetector& d : detectors) {
        s.run_detector(d, view, matches);
        for (const PatternMatch& m : matches) {
            const PatternMatch::Span& v = m.group1.matched ? m.group1 : m.whole;
            const std::string_view value = s.line.substr(v.begin, v.end - v.begin);
            if (!is_placeholder(value)) s.flag(d.id, d.kind, 1, v.begin, v.end - v.begin, value);
        }
    }

    if (view.has(LineView::kQuote)) {
        for_each_string_literal(s.line, false, [&](const LiteralView& lit) {
            // The unescaped text is at least half its span and at most all
            // of it: spans outside 32..1024 cannot be 32..512 bytes long.
            if (lit.span < 32 || lit.span > 1024) return;
            if (is_high_entropy(lit.text)) s.flag("content.high_entropy", 7, 0, lit.start, lit.span, lit.text);
        });
    }

    for (const ContentDetector* d : {&assignment_pattern(), &keyed_member_pattern()}) {
        if (!d->prefilter(view)) continue;
        const std::size_t first = d->finder(s.line, 0);
        if (first == std::string_view::npos || !is_credential_name(hardcoded_name_at(s.line, first))) continue;
        s.run_detector(*d, view, matches);
        for (const PatternMatch& m : matches) {
            if (!m.group1.matched || !m.group2.matched) continue;
            if (!is_credential_name(s.line.substr(m.group1.begin, m.group1.end - m.group1.begin))) continue;
            const std::string_view assigned =
                cut_assigned(s.line.substr(m.group2.begin, m.group2.end - m.group2.begin));
            std::vector<StringLiteral> candidates = string_literals(assigned, true);
            if (candidates.empty() && is_env_or_config_path(s.source)) {
                if (auto bare = bare_value(assigned)) candidates.push_back(std::move(*bare));
            }
            for (const StringLiteral& c : candidates) {
                if (is_placeholder(c.text)) continue;
                s.flag(c.fallback ? "content.hardcoded_credential_fallback" : "content.hardcoded_credential", 5, 1,
                       m.group2.begin + c.start, c.span, c.text);
            }
        }
    }
}

}  // namespace

bool passes_quick_exit(std::string_view text) {
    if (has_quote(text)) return false;
    const std::string lower = ascii_lower(text);
    for (std::string_view w : kQuickExitWords) {
        if (lower.find(w) != std::string::npos) return false;
    }
    if (text.find("AIza") != std::string_view::npos) return false;
    const auto dot = text.find('.');
    return dot == std::string_view::npos || text.find('.', dot + 1) == std::string_view::npos;
}

void add_finding(SafeGuardResult& result, const char* detector, std::int32_t kind, std::string_view source,
                 std::uint64_t line_number, std::int32_t blocking, std::string_view line, std::size_t position,
                 std::size_t length, std::string_view value) {
    if (result.findings.size() >= kMaxSafeGuardFindings) return;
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
    result.findings.push_back(std::move(f));
}

SafeGuardResult scan_content_with(const std::vector<ContentDetector>& detectors, std::string_view source,
                                  std::string_view text) {
    SafeGuardResult result;
    result.example_name = is_example_name(guard_basename(normalize_guard_path(source)));
    if (passes_quick_exit(text)) return result;

    std::uint64_t number = 0;
    std::size_t begin = 0;
    while (begin <= text.size() && result.findings.size() < kMaxSafeGuardFindings) {
        std::size_t end = text.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;

        const std::size_t first = result.findings.size();
        LineScan scan{result, source, number, line, {}};
        scan_line(detectors, scan);
        // All findings of a line share one preview that hides every value
        // flagged on it, including values past the cap.
        if (result.findings.size() > first) {
            const std::string preview = mask_values(line, std::move(scan.masked));
            for (std::size_t i = first; i < result.findings.size(); ++i)
                result.findings[i].preview = preview;
        }
        if (last) break;
        begin = end + 1;
    }
    return result;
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
    return result;
}

bool review_text(std::string_view text, JsonValue& out) {
    if (text.empty()) return false;
    SafeGuardSettings settings;
    try {
        const AppDataPaths paths;
        if (!load_safeguard_settings(paths.safeguard_settings_file, settings)) settings.enabled = true;
    } catch (...) {
        settings.enabled = true;
    }
    if (!settings.enabled) return false;
    const SafeGuardResult result = scan_safeguard(settings, "terminal-transcript", text);
    out = JsonValue::array();
    bool any = false;
    for (const SafeGuardFinding& f : result.findings) {
        if (f.blocking != 1) continue;
        JsonValue item = JsonValue::object();
        item.set("detector") = f.detector;
        item.set("preview") = f.preview;
        out.push(std::move(item));
        any = true;
    }
    return any;
}

}  // namespace tarvikapp
