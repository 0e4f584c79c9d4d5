/*
 * Lists the process's standard handles as numbers; absent ones are left out, so a position does
 * not tell which stream it is.
 */
#include "tarvik/platform/std_streams.h"

#include <windows.h>

namespace tarvikapp::platform {

std::vector<std::uint64_t> standard_stream_numbers() {
    std::vector<std::uint64_t> out;
    for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = ::GetStdHandle(id);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) out.push_back(reinterpret_cast<std::uintptr_t>(h));
    }
    return out;
}

}  // namespace tarvikapp::platform
