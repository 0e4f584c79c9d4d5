// One row per measured figure, in a form scripts/bench collects into the
// closing table of a run: the figure, our value, the reference's value, the
// ratio (always ours over the reference, whatever the unit), the goal and
// whether it was met.
//
// Use:
//   report_goal("workspace_search, 200 calls", ours_ms, rg_ms, at_most(1.0), "ms");
//   report_goal("find_files", ours_files_per_s, rg_files_per_s, at_least(1.0), "files/s");
//   report_goal("ping p50", p50_us, 0, ours_at_most(500), "us");   // no reference, absolute goal
//   report_goal("bridge start p50", ms, 0, no_goal(), "ms");        // shown, judged by nobody
//
// A reference of 0 (or below, or not a number) means none was measured: the
// ratio is shown as "-", and a goal on the ratio is "not judged" rather than
// met. The row is printed on standard output as
//   @report<TAB>figure<TAB>ours<TAB>reference<TAB>ratio<TAB>goal<TAB>verdict<TAB>unit
// and nothing else in a benchmark's output starts with "@report".
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace tarvikapp::bench {

struct Goal {
    enum Kind {
        None,          // nothing to judge: the figure is for the reader
        RatioAtMost,   // ours / reference <= bound (times, memory: lower is better)
        RatioAtLeast,  // ours / reference >= bound (throughput: higher is better)
        OursAtMost,    // ours <= bound, in the row's unit, whatever the reference
        OursAtLeast,   // ours >= bound, in the row's unit
    };
    Kind kind = None;
    double bound = 0;
};

inline Goal no_goal() {
    return {};
}
inline Goal at_most(double ratio) {
    return {Goal::RatioAtMost, ratio};
}
inline Goal at_least(double ratio) {
    return {Goal::RatioAtLeast, ratio};
}
inline Goal ours_at_most(double value) {
    return {Goal::OursAtMost, value};
}
inline Goal ours_at_least(double value) {
    return {Goal::OursAtLeast, value};
}

namespace detail {

inline std::string number(double v) {
    char buf[64];
    if (!std::isfinite(v)) return "-";
    const double a = std::fabs(v);
    // Enough digits to read, few enough to line up in the table.
    std::snprintf(buf, sizeof buf, a >= 1000 ? "%.0f" : a >= 10 ? "%.1f" : a >= 0.1 ? "%.3f" : "%.3g", v);
    return buf;
}

// Tabs and line ends would break the row apart.
inline std::string cell(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out.empty() ? "-" : out;
}

inline std::string bound(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace detail

// Prints the row and returns whether the goal was met (true when there is no
// goal, false when a ratio goal has no reference to judge by).
inline bool report_goal(std::string_view figure, double ours, double reference, Goal goal, std::string_view unit) {
    const bool have_reference = std::isfinite(reference) && reference > 0;
    const double ratio = have_reference ? ours / reference : NAN;
    std::string goal_text = "-";
    std::string verdict = "-";
    bool met = true;
    auto judge = [&](bool ok) {
        met = ok;
        verdict = ok ? "met" : "missed";
    };
    switch (goal.kind) {
        case Goal::None:
            break;
        case Goal::RatioAtMost:
        case Goal::RatioAtLeast: {
            const bool at_most = goal.kind == Goal::RatioAtMost;
            goal_text = std::string(at_most ? "ratio <= " : "ratio >= ") + detail::bound(goal.bound);
            if (!have_reference || !std::isfinite(ours)) {
                met = false;
                verdict = "not judged";
            } else {
                judge(at_most ? ratio <= goal.bound : ratio >= goal.bound);
            }
            break;
        }
        case Goal::OursAtMost:
        case Goal::OursAtLeast: {
            const bool at_most = goal.kind == Goal::OursAtMost;
            goal_text = std::string(at_most ? "<= " : ">= ") + detail::bound(goal.bound) + " " + std::string(unit);
            if (!std::isfinite(ours)) {
                met = false;
                verdict = "not judged";
            } else {
                judge(at_most ? ours <= goal.bound : ours >= goal.bound);
            }
            break;
        }
    }
    std::printf("@report\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", detail::cell(figure).c_str(), detail::number(ours).c_str(),
                have_reference ? detail::number(reference).c_str() : "-", detail::number(ratio).c_str(),
                goal_text.c_str(), verdict.c_str(), detail::cell(unit).c_str());
    std::fflush(stdout);
    return met;
}

}  // namespace tarvikapp::bench
