/*
 * Reads a whole file into memory and parses it, giving a default JsonValue when it cannot be
 * opened, sized or parsed, or exceeds the cap.
 */
#include "broker/terminal/shared_json_file.h"

#include <string>

namespace tarvikapp {

JsonValue read_shared_json_file(const platform::FileSystem& files, const WideString& path) {
    const auto file = files.open_readable(path);
    if (!file) return JsonValue();
    const auto size = file->size();
    if (!size || *size > kSharedJsonFileCap) return JsonValue();
    std::string text(static_cast<std::size_t>(*size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const std::int64_t n = file->read(text.data() + got, text.size() - got);
        // If the file shrank after its size was taken, reading stops early and only the bytes
        // received are parsed.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    std::string error;
    // Editors on Windows like to start a file with a byte order mark.
    JsonValue value = parse_json(skip_utf8_bom(text), &error);
    return error.empty() ? value : JsonValue();
}

}  // namespace tarvikapp
