// The ripgrep engine: one ripgrep child per search, its JSON messages
// collected through a pipe and turned into the search result object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "broker/workspace/project_scope.h"
#include "broker/workspace/workspace_context.h"
#include "broker/workspace/workspace_search.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/child.h"

namespace tarvikapp {

// Output beyond this many bytes is not collected.
inline constexpr std::size_t kRipgrepOutputCap = 33554432;

// The program "rg" as the host finds it (the system's suffix added, never
// the current directory); empty when there is none or the path is 260
// UTF-16 units or longer.
WideString find_ripgrep(const platform::Host& host);

// ripgrep's arguments for the request, after the program name. Texts
// that are not UTF-8 are repaired (U+FFFD), so that ripgrep is given the
// same pattern and roots on every system (Windows passes arguments as
// UTF-16, which cannot carry them).
std::vector<std::string> ripgrep_arguments(const ProjectScope& roots, const WorkspaceSearchRequest& request);

// The result object from ripgrep's collected output: "match" messages
// become hits until `max_results`; hits in sensitive files are dropped;
// everything else (other messages, error text, a cut last line) is passed
// over.
JsonValue ripgrep_output_result(std::string_view output, std::int32_t max_results);
// The same with the output arriving in pieces of `piece` bytes (0 counts
// as 1), as it does from the pipe: any split gives the same result.
JsonValue ripgrep_output_result(std::string_view output, std::int32_t max_results, std::size_t piece);

// One search of the context's roots by the ripgrep at `ripgrep`, started
// on the context's host.
JsonValue run_ripgrep_search(const WorkspaceContext& context, const WorkspaceSearchRequest& request,
                             const WideString& ripgrep);

// The result from a started ripgrep: its output collected until the pipe's
// end, the 32 MiB cap or the hit limit, then its output closed and its exit
// awaited for at most 5 s (not ended: the broken pipe stops it at its next
// write); one still running then is reaped when it ends. A cancelled call
// ends it and answers "search cancelled". `now` is the clock the waits use.
JsonValue collect_ripgrep_search(std::unique_ptr<platform::Child> child, std::int32_t max_results,
                                 const std::function<std::uint64_t()>& now, const CallControl& call);

}  // namespace tarvikapp
