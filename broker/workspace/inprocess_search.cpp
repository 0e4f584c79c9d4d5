// Every filter must hold: file_glob, exclude_glob (inverted), path_filter
// and the file types. A regular expression that exceeds the matcher's
// complexity limits ends the search with an error: skipping such lines
// would spend the matcher's whole budget again on every similar line and
// answer as if they held no match.
#include "broker/workspace/inprocess_search.h"

#include "broker/workspace/path_rules.h"
#include "broker/workspace/scope_walk.h"
#include "broker/workspace/search_file_scan.h"
#include "broker/workspace/search_glob.h"
#include "broker/workspace/search_result.h"

namespace tarvikapp {

JsonValue search_in_process(const WorkspaceContext& context, const WorkspaceSearchRequest& request) {
    const platform::FileSystem& files = *context.host;
    FileScanner scanner(request.query, request.regex, request.case_sensitive);
    if (!scanner.valid()) return search_error("invalid regular expression");

    const SimpleGlob file_glob(request.file_glob);
    const bool has_exclude = !request.exclude_glob.empty();
    const SimpleGlob exclude_glob(request.exclude_glob);
    const bool has_path_filter = !request.path_filter.empty();
    const SimpleGlob path_filter(request.path_filter);
    const FileTypes file_types(request.file_types);

    SearchHits hits(request.max_results);
    bool too_complex = false;
    // Most searches name no filter: then no path key is made per file.
    const bool filtered = !file_glob.matches_everything() || has_exclude || has_path_filter || !file_types.empty();
    // Like ripgrep's --glob overrides, a file the agent's own filters name
    // is searched even when its name is hidden or ignored.
    ScopeWalkOptions walk_options;
    walk_options.git_user = &context.git_user;
    if (!file_glob.matches_everything() || has_path_filter || !file_types.empty()) {
        walk_options.selected = [&](const WideString& file) {
            const WideString key = path_key(file);
            const WideString extension = path_key(path_extension(file));
            return file_glob.matches(key, extension) && (!has_path_filter || path_filter.matches(key, extension)) &&
                   (file_types.empty() || file_types.matches(extension)) &&
                   !(has_exclude && exclude_glob.matches(key, extension));
        };
    }
    walk_scope_files(
        files, context.scope,
        [&](const WideString& root, const WideString& file) {
            if (filtered) {
                const WideString key = path_key(file);
                const WideString extension = path_key(path_extension(file));
                if (!file_glob.matches(key, extension)) return true;
                if (has_exclude && exclude_glob.matches(key, extension)) return true;
                if (has_path_filter && !path_filter.matches(key, extension)) return true;
                if (!file_types.empty() && !file_types.matches(extension)) return true;
            }

            std::string path_text;
            std::string root_text;
            const ScanOutcome outcome = scanner.scan_file(files, file, root, [&](const LineHit& line) {
                if (path_text.empty()) {
                    path_text = platform::path_display_text(file);
                    root_text = platform::path_display_text(root);
                }
                JsonValue hit = JsonValue::object();
                hit.set("column") = static_cast<std::int64_t>(line.column);
                hit.set("line") = static_cast<std::int64_t>(line.line);
                hit.set("path") = path_text;
                hit.set("preview") = search_preview(line.text, "...");
                hit.set("root") = root_text;
                return hits.add(std::move(hit), path_text);
            });
            if (outcome == ScanOutcome::TooComplex) too_complex = true;
            return outcome == ScanOutcome::Finished;
        },
        walk_options);
    if (too_complex) return search_error("regular expression too complex");
    return hits.result();
}

}  // namespace tarvikapp
