// File filters of the in-process search: a small glob dialect and file
// types, both compared on path keys (ASCII case-insensitive, '/' for '\').
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utf.h"

namespace tarvikapp {

// The extension of a path's last component, from its last '.': none for
// "." and "..", for a name whose only '.' is its first character, and
// never including an alternate-data-stream suffix (from the first ':').
std::u16string_view path_extension(std::u16string_view path);

// A glob prepared once and tried on many paths.
//   ""  or "*"  every path
//   "*.ext"     paths whose extension key equals ".ext" (so "*.tar.gz"
//               matches nothing: an extension never holds two dots)
//   otherwise   the glob without its '*'s as a substring of the full
//               path's key; nothing left means every path
class SimpleGlob {
public:
    explicit SimpleGlob(std::string_view glob);
    bool matches(std::u16string_view path_key, std::u16string_view extension_key) const;
    bool matches_everything() const { return kind_ == Kind::All; }

private:
    enum class Kind { All, Extension, Fragment } kind_ = Kind::All;
    WideString key_;
};

bool simple_glob_match(const WideString& path, const std::string& glob);

// File types such as "cs", ".cpp" or "" (files without an extension).
class FileTypes {
public:
    explicit FileTypes(const std::vector<std::string>& types);
    bool empty() const { return keys_.empty(); }
    bool matches(std::u16string_view extension_key) const;

private:
    std::vector<WideString> keys_;
};

}  // namespace tarvikapp
