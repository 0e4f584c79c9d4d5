/*
 * Sniffs the first bytes of a byte source for a mark, then either passes bytes through or
 * transcodes UTF-16 to UTF-8. The first `read` settles `form_`, and later calls follow the path it
 * chose. In UTF-16, raw bytes gather in `bytes_`, `decode_available` turns whole units into text
 * in `pending_`, and `read` copies that out. `piece_start` answers from offsets recorded while
 * decoding, so it covers only text already produced.
 */
#include "broker/workspace/text_decode.h"

#include <algorithm>
#include <cstring>

#include "core/utf.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kRawBytes = 65536;
// Must stay even: `units_bytes_` grows by 2, so an odd size would miss every other boundary.
constexpr std::uint64_t kPieceBytes = 8192;

void append_replacement(std::string& out) {
    out += "\xEF\xBF\xBD";
}

}  // namespace

DecodedText::DecodedText(RawRead raw, bool skip_utf8_mark) : raw_(std::move(raw)), skip_utf8_mark_(skip_utf8_mark) {}

// Appends what one read gives; false at the end or on failure.
bool DecodedText::fill_raw() {
    if (raw_end_) return false;
    // Dropping the used bytes first puts a leftover half unit at the front, where the next read
    // completes it.
    if (raw_at_ > 0) {
        bytes_.erase(0, raw_at_);
        raw_at_ = 0;
    }
    const std::size_t old = bytes_.size();
    bytes_.resize(old + kRawBytes);
    const std::int64_t n = raw_(bytes_.data() + old, kRawBytes);
    bytes_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    // A failure also ends the input, so what was read before it is still delivered.
    if (n < 0) failed_ = true;
    if (n <= 0) raw_end_ = true;
    return n > 0;
}

void DecodedText::decode_available() {
    const bool big = form_ == Form::Utf16Be;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
    std::size_t i = raw_at_;
    const std::size_t before = pending_.size();
    for (; i + 2 <= bytes_.size(); i += 2, units_bytes_ += 2) {
        // Tested before the unit is decoded, so the recorded offset is where its text will begin.
        // A pair split by the boundary puts its whole character in the later piece.
        if (units_bytes_ > 0 && units_bytes_ % kPieceBytes == 0)
            piece_starts_.push_back(text_bytes_ + (pending_.size() - before));
        const char16_t u = static_cast<char16_t>(big ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]));
        if (high_ != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(pending_, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
                high_ = 0;
                continue;
            }
            // Only the waiting high surrogate is replaced; the current unit is still handled
            // below, and may itself be a high one.
            append_replacement(pending_);
            high_ = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_replacement(pending_);
        } else {
            append_utf8(pending_, u);
        }
    }
    raw_at_ = i;
    if (raw_end_) {
        // The loop never sees an odd last byte, so a piece that starts with it is recorded here.
        if (raw_at_ < bytes_.size() && units_bytes_ > 0 && units_bytes_ % kPieceBytes == 0)
            piece_starts_.push_back(text_bytes_ + (pending_.size() - before));
        if (high_ != 0) append_replacement(pending_);
        high_ = 0;
        if (raw_at_ < bytes_.size()) append_replacement(pending_);  // an odd last byte
        raw_at_ = bytes_.size();
    }
    text_bytes_ += pending_.size() - before;
}

std::uint64_t DecodedText::piece_start(std::uint64_t at) const {
    // The last recorded start not above `at`: with ASCII text the starts are 0, 4096, 8192, so
    // 5000 gives 4096, and 4096 gives itself.
    const auto it = std::upper_bound(piece_starts_.begin(), piece_starts_.end(), at);
    return it == piece_starts_.begin() ? 0 : *(it - 1);
}

std::int64_t DecodedText::read(char* buffer, std::size_t size) {
    if (form_ == Form::Unknown && size >= 3) {
        // Most files are plain: the first read goes straight to the caller.
        std::size_t got = 0;
        // A source may return fewer bytes than asked, so this repeats until the longest mark could
        // be recognised.
        while (got < 3) {
            const std::int64_t n = raw_(buffer + got, size - got);
            if (n < 0) failed_ = true;
            if (n <= 0) {
                raw_end_ = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        const auto* p = reinterpret_cast<const unsigned char*>(buffer);
        const bool le = got >= 2 && p[0] == 0xFF && p[1] == 0xFE;
        const bool be = got >= 2 && p[0] == 0xFE && p[1] == 0xFF;
        if (le || be) {
            form_ = le ? Form::Utf16Le : Form::Utf16Be;
            // Moved aside because `buffer` is about to receive the transcoded text.
            bytes_.assign(buffer + 2, got - 2);
        } else if (skip_utf8_mark_ && got >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            form_ = Form::Utf8Mark;
            std::memmove(buffer, buffer + 3, got - 3);
            // With only the mark read so far, returning 0 would look like the end of the file, so
            // another read follows.
            if (got > 3 || raw_end_) return static_cast<std::int64_t>(got - 3);
            return read(buffer, size);
        } else {
            form_ = Form::Plain;
            if (got == 0 && failed_) return -1;
            return static_cast<std::int64_t>(got);
        }
    }
    // Reached when `size` is below 3: the caller's buffer cannot hold a whole mark, so the bytes
    // are gathered in `bytes_`.
    if (form_ == Form::Unknown) {
        while (bytes_.size() < 3 && fill_raw()) {
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
        form_ = Form::Plain;
        if (bytes_.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            form_ = Form::Utf16Le;
            raw_at_ = 2;
        } else if (bytes_.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
            form_ = Form::Utf16Be;
            raw_at_ = 2;
        } else if (skip_utf8_mark_ && bytes_.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            form_ = Form::Utf8Mark;
            raw_at_ = 3;
        }
    }
    if (form_ == Form::Plain || form_ == Form::Utf8Mark) {
        std::size_t got = 0;
        if (raw_at_ < bytes_.size()) {
            got = std::min(size, bytes_.size() - raw_at_);
            std::memcpy(buffer, bytes_.data() + raw_at_, got);
            raw_at_ += got;
            if (raw_at_ == bytes_.size()) {
                bytes_.clear();
                raw_at_ = 0;
            }
            return static_cast<std::int64_t>(got);
        }
        if (raw_end_) return failed_ ? -1 : 0;
        return raw_(buffer, size);
    }
    std::size_t got = 0;
    while (got < size) {
        if (pending_at_ < pending_.size()) {
            const std::size_t n = std::min(size - got, pending_.size() - pending_at_);
            std::memcpy(buffer + got, pending_.data() + pending_at_, n);
            pending_at_ += n;
            got += n;
            continue;
        }
        pending_.clear();
        pending_at_ = 0;
        // Refills only when less than one unit is left.
        if (raw_at_ + 2 > bytes_.size() && !raw_end_) fill_raw();
        decode_available();
        // Empty `pending_` alone is not the end: a high surrogate may be waiting for its pair.
        if (pending_.empty() && raw_end_ && raw_at_ >= bytes_.size()) break;
    }
    // Text already copied is returned first; the failure shows on the next call.
    if (got == 0 && failed_) return -1;
    return static_cast<std::int64_t>(got);
}

}  // namespace tarvikapp
