// Overwrites a buffer that held a secret before it is released. The
// volatile writes keep the compiler from dropping the stores as dead.
#pragma once

#include <cstddef>
#include <string>

namespace tarvikapp {

inline void secure_wipe(void* data, std::size_t size) noexcept {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

template <class String>
inline void secure_wipe(String& s) noexcept {
    // Wipe the whole capacity: earlier, longer contents may linger past size().
    s.resize(s.capacity());
    secure_wipe(s.data(), s.size() * sizeof(typename String::value_type));
    s.clear();
}

}  // namespace tarvikapp
