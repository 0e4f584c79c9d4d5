#include "tarvik/platform/stdio.h"

#include <windows.h>

namespace tarvikapp::platform {

namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

void init_process() {
    // No error dialogs: a console helper must fail with codes, not pop-ups.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

bool stdin_present() { return usable(::GetStdHandle(STD_INPUT_HANDLE)); }
bool stdout_present() { return usable(::GetStdHandle(STD_OUTPUT_HANDLE)); }

std::int64_t read_stdin(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe closed by its writer is the end
    return got;
}

bool write_stdout(const char* data, std::size_t size) {
    // One call for the whole text: the reply reaches the reader in one piece.
    DWORD written = 0;
    return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written, nullptr) != 0;
}

bool write_stderr(const char* data, std::size_t size) {
    DWORD written = 0;
    return ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(size), &written, nullptr) != 0;
}

}  // namespace tarvikapp::platform
