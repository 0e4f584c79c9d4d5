#include "broker/workspace/search_glob.h"

#include <algorithm>

#include "broker/workspace/path_rules.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

std::u16string_view path_extension(std::u16string_view path) {
    const std::size_t sep = platform::last_path_separator(path);
    std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
    name = name.substr(0, name.find(u':'));
    if (name == u"..") return {};
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

SimpleGlob::SimpleGlob(std::string_view glob) {
    if (glob.empty() || glob == "*") return;
    key_ = path_key(utf8_to_wide(glob));
    if (key_.size() >= 2 && key_[0] == u'*' && key_[1] == u'.') {
        kind_ = Kind::Extension;
        // Removes the '*' but keeps the dot, because path_extension returns its dot too.
        key_.erase(0, 1);
        return;
    }
    key_.erase(std::remove(key_.begin(), key_.end(), u'*'), key_.end());
    kind_ = key_.empty() ? Kind::All : Kind::Fragment;
}

bool SimpleGlob::matches(std::u16string_view path_key, std::u16string_view extension_key) const {
    switch (kind_) {
        case Kind::All:
            return true;
        case Kind::Extension:
            return extension_key == key_;
        case Kind::Fragment:
            return path_key.find(key_) != std::u16string_view::npos;
    }
    return false;
}

bool simple_glob_match(const WideString& path, const std::string& glob) {
    return SimpleGlob(glob).matches(path_key(path), path_key(path_extension(path)));
}

FileTypes::FileTypes(const std::vector<std::string>& types) {
    for (const auto& type : types) {
        std::string dotted = type;
        // "cs" becomes ".cs"; "" stays empty and so equals the empty key of a file without an
        // extension.
        if (!dotted.empty() && dotted[0] != '.') dotted.insert(dotted.begin(), '.');
        keys_.push_back(path_key(utf8_to_wide(dotted)));
    }
}

bool FileTypes::matches(std::u16string_view extension_key) const {
    return std::find(keys_.begin(), keys_.end(), extension_key) != keys_.end();
}

}  // namespace tarvikapp
