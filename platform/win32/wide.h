// UTF-8 <-> wchar_t for Windows calls; wchar_t is UTF-16 there.
#pragma once

#include <string>
#include <string_view>

#include "core/utf.h"

namespace tarvikapp::platform {

inline std::wstring to_wide(std::string_view utf8) {
    const WideString w = utf8_to_wide(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size());
}

inline std::string from_wide(std::wstring_view w) {
    return wide_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

}  // namespace tarvikapp::platform
