// The process's standard input and output as raw byte streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvikapp::platform {

// Process-wide start-up the rest of the program relies on (on POSIX: a
// write to a closed pipe must fail with an error, not kill the process).
void init_process();

// Whether the standard input / output handle exists and is usable.
bool stdin_present();
bool stdout_present();

// One synchronous read of at most `size` bytes: the count read, 0 at end
// of input, -1 on failure.
std::int64_t read_stdin(char* buffer, std::size_t size);

// Writes all bytes; false on failure.
bool write_stdout(const char* data, std::size_t size);
bool write_stderr(const char* data, std::size_t size);

}  // namespace tarvikapp::platform
