// The in-process search's glob dialect and file types on arbitrary glob
// and path bytes (input: glob, '\n', path, '\n', file types separated by
// ','). Besides never failing, the answers must not depend on how the
// glob was written where the dialect says they cannot: ASCII letter case,
// '\' for '/', extra '*' inside a fragment, a type with or without its dot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/search_glob.h"

using namespace tarvikapp;

namespace {

std::string upper_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\n');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = input.find('\n', first + 1);
    const std::string glob(input.substr(0, first));
    const std::string path_text(
        input.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    const WideString path = utf8_to_wide(path_text);
    const WideString key = path_key(path);
    const WideString extension = path_key(path_extension(path));

    const bool matched = SimpleGlob(glob).matches(key, extension);
    if (simple_glob_match(path, glob) != matched) std::abort();
    if (simple_glob_match(path, upper_ascii(glob)) != matched) std::abort();
    std::string slashed = glob;
    for (auto& c : slashed)
        if (c == '\\') c = '/';
    if (simple_glob_match(path, slashed) != matched) std::abort();
    // A fragment glob (not "*.ext") reads the same with more stars in it.
    if (!(glob.size() >= 2 && glob[0] == '*' && glob[1] == '.') && glob.size() > 2) {
        // Not inside a UTF-8 sequence: splitting one changes what the
        // malformed bytes decode to, which is not what is checked here.
        std::size_t at = glob.size() / 2 + 1;
        while (at < glob.size() && (static_cast<unsigned char>(glob[at]) & 0xC0) == 0x80)
            ++at;
        std::string starred = glob;
        starred.insert(at, "**");
        if (!(starred.size() >= 2 && starred[0] == '*' && starred[1] == '.') &&
            simple_glob_match(path, starred) != matched)
            std::abort();
    }
    // "*X*" with a plain fragment X finds X anywhere in the path.
    if (glob.find('*') == std::string::npos && !glob.empty() && glob[0] != '.') {
        const bool inside = key.find(path_key(utf8_to_wide(glob))) != WideString::npos;
        if (simple_glob_match(path, "*" + glob + "*") != inside) std::abort();
    }

    if (second != std::string_view::npos) {
        std::vector<std::string> types, dotted;
        std::string_view rest = input.substr(second + 1);
        for (std::size_t comma; !rest.empty();
             rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1)) {
            comma = rest.find(',');
            types.emplace_back(rest.substr(0, comma));
            const std::string& t = types.back();
            dotted.push_back(t.empty() || t[0] == '.' ? t : "." + t);
        }
        if (FileTypes(types).matches(extension) != FileTypes(dotted).matches(extension)) std::abort();
    }
    return 0;
}
