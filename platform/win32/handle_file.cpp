#include "tarvik/platform/handle_file.h"

#include <windows.h>

namespace tarvikapp::platform {

namespace {

HANDLE handle_of(std::uint64_t number) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
}

// What the system looks a handle value up by: the low 32 bits (the only
// ones a handle carries between 32- and 64-bit processes), without the
// two tag bits that every lookup disregards.
std::uint64_t handle_key(std::uint64_t number) {
    return number & 0xFFFFFFFCu;
}

}  // namespace

bool same_handle(std::uint64_t a, std::uint64_t b) {
    return handle_key(a) == handle_key(b);
}

HandleFile HandleFile::adopt(std::uint64_t number) {
    HandleFile f;
    f.open_ = true;
    f.number_ = number;
    ::SetHandleInformation(handle_of(number), HANDLE_FLAG_INHERIT, 0);
    return f;
}

std::int64_t HandleFile::read(char* buffer, std::size_t size) {
    if (!open_) return -1;
    DWORD got = 0;
    // ReadFile takes a 32-bit count: a plain cast would turn 4 GiB into 0, so one call asks for at
    // most 1 GiB.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::ReadFile(handle_of(number_), buffer, want, &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return got;
}

bool HandleFile::write_all(const char* data, std::size_t size) {
    if (!open_) return false;
    while (size > 0) {
        DWORD written = 0;
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        // On false, part of the data may already have been written.
        if (!::WriteFile(handle_of(number_), data, want, &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

void HandleFile::close() {
    if (!open_) return;
    // Cleared first, so a second close does nothing and cannot hit a reused handle value.
    open_ = false;
    ::CloseHandle(handle_of(number_));
}

bool create_pipe(HandleFile& read_end, HandleFile& write_end) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0)) return false;
    read_end = HandleFile::adopt(reinterpret_cast<std::uintptr_t>(r));
    write_end = HandleFile::adopt(reinterpret_cast<std::uintptr_t>(w));
    return true;
}

}  // namespace tarvikapp::platform
