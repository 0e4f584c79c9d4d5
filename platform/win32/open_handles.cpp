#include "tarvik/platform/open_handles.h"

#include <windows.h>

namespace tarvikapp::platform {

namespace {

HANDLE as_handle(std::uint64_t number) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
}

}  // namespace

// A process's handles cannot be listed through the documented interface.
std::optional<std::vector<std::uint64_t>> list_open_handles() {
    return std::nullopt;
}

std::int64_t pipe_bytes_waiting(std::uint64_t number) {
    const HANDLE h = as_handle(number);
    DWORD flags = 0;
    if (number == 0 || !::GetHandleInformation(h, &flags) || ::GetFileType(h) != FILE_TYPE_PIPE) return -1;
    DWORD avail = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return -1;
    return avail;
}

bool make_inheritable(std::uint64_t number) {
    return ::SetHandleInformation(as_handle(number), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace tarvikapp::platform
