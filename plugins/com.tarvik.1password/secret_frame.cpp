/*
 * Checks the shape of secret references and sends a secret as one frame through a caller's writer,
 * in up to three writes that stop at the first failure.
 */
#include "secret_frame.h"

namespace tarvikapp::sidecar {

namespace {

// Low byte first: 258 in two bytes becomes 2, 1.
void put_le(unsigned char* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool validReference(std::string_view reference) {
    if (reference.size() < 5 || reference.substr(0, 5) != "op://") return false;
    if (reference.size() < 6 || reference.size() > kMaxReferenceBytes) return false;
    // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
    // there.
    return reference.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string writeSecretFrame(const ByteWriter& out, std::string_view request_id, std::string_view value) {
    // Checked before the first write, so a refusal leaves the channel untouched and both sizes fit
    // their 32-bit fields.
    if (request_id.size() > kMaxFrameIdBytes || value.size() > kMaxSecretBytes) return "frame too large";
    unsigned char header[16] = {'T', 'R', 'V', 'S'};
    put_le(header + 4, 1, 2);
    put_le(header + 6, 0, 2);
    put_le(header + 8, static_cast<std::uint32_t>(request_id.size()), 4);
    put_le(header + 12, static_cast<std::uint32_t>(value.size()), 4);
    if (!out(reinterpret_cast<const char*>(header), sizeof header)) return "write failed";
    if (!request_id.empty() && !out(request_id.data(), request_id.size())) return "write failed";
    if (!value.empty() && !out(value.data(), value.size())) return "write failed";
    return {};
}

}  // namespace tarvikapp::sidecar
