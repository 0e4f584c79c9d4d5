// The secret channel's outbound frame and the shape of a secret reference.
//
// A frame is the 16-byte header ("TRVS", version 1, reserved 0, id length,
// value length; little-endian), then the request id, then the value, with
// nothing around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvikapp::sidecar {

inline constexpr std::size_t kMaxFrameIdBytes = 4096;
inline constexpr std::size_t kMaxSecretBytes = 1048576;
inline constexpr std::size_t kMaxReferenceBytes = 2048;

// Writes all bytes or fails.
using ByteWriter = std::function<bool(const char* data, std::size_t size)>;

// "op://" then at least one more byte, at most 2048 bytes in all, and no
// carriage return, line feed or NUL.
bool validReference(std::string_view reference);

// Writes one frame: the header in one write, then the id, then the value.
// Empty on success; "frame too large" when the id or the value is over its
// limit (nothing written); otherwise "write failed" (the frame may be partly
// written).
std::string writeSecretFrame(const ByteWriter& out, std::string_view request_id, std::string_view value);

}  // namespace tarvikapp::sidecar
