// Text as the workspace tools read it: a file that starts with a UTF-16
// byte-order mark (either order) is read as its UTF-8 transcoding, an
// ill-formed unit (an unpaired surrogate, an odd last byte) becoming
// U+FFFD; other files are read as they are, less a leading UTF-8 mark when
// asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvikapp {

class DecodedText {
public:
    // Bytes read into `buffer`, 0 at the end, -1 on failure (as a file's read).
    using RawRead = std::function<std::int64_t(char* buffer, std::size_t size)>;

    DecodedText(RawRead raw, bool skip_utf8_mark);

    // Up to `size` bytes of text; 0 at the end, -1 when the file failed.
    std::int64_t read(char* buffer, std::size_t size);

    enum class Form { Unknown, Plain, Utf8Mark, Utf16Le, Utf16Be };
    // Known after the first read.
    Form form() const { return form_; }

    // UTF-16 is transcoded 8 KiB of the file at a time (after its mark):
    // the offset in the text where the piece holding text offset `at`
    // starts (for an `at` already read).
    std::uint64_t piece_start(std::uint64_t at) const;

private:
    bool fill_raw();
    void decode_available();

    RawRead raw_;
    bool skip_utf8_mark_;
    Form form_ = Form::Unknown;
    bool raw_end_ = false;
    bool failed_ = false;
    std::string bytes_;  // bytes read and not yet decoded (Plain: not yet delivered)
    std::size_t raw_at_ = 0;
    std::string pending_;  // decoded and not yet delivered
    std::size_t pending_at_ = 0;
    char16_t high_ = 0;              // a high surrogate waiting for its pair
    std::uint64_t units_bytes_ = 0;  // bytes of UTF-16 decoded so far
    std::uint64_t text_bytes_ = 0;   // bytes of text made so far
    std::vector<std::uint64_t> piece_starts_ = {0};
};

}  // namespace tarvikapp
