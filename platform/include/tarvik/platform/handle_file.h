// An open pipe or file end known by its operating-system number: a Windows
// HANDLE value or a POSIX file descriptor. This is how a parent hands a
// child extra pipes beyond its standard streams: the child inherits the
// end and learns its number from the environment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvikapp::platform {

class HandleFile {
public:
    HandleFile() = default;
    // Adopts `number` as an open end, owned from now on. Whether the number
    // names anything is not checked: a bogus one makes reads and writes fail.
    // The end is made non-inheritable, so children we start later never get
    // it unless asked for.
    static HandleFile adopt(std::uint64_t number);

    ~HandleFile() { close(); }
    HandleFile(HandleFile&& other) noexcept : open_(other.open_), number_(other.number_) { other.open_ = false; }
    HandleFile& operator=(HandleFile&& other) noexcept {
        if (this != &other) {
            close();
            open_ = other.open_;
            number_ = other.number_;
            other.open_ = false;
        }
        return *this;
    }
    HandleFile(const HandleFile&) = delete;
    HandleFile& operator=(const HandleFile&) = delete;

    bool is_open() const noexcept { return open_; }
    // The number a child inheriting this end would use.
    std::uint64_t number() const noexcept { return number_; }

    // One read of at most `size` bytes: the count, 0 at the end, -1 on failure.
    std::int64_t read(char* buffer, std::size_t size);
    // Writes all bytes; false on failure (the other end closed included).
    bool write_all(const char* data, std::size_t size);
    void close();

private:
    bool open_ = false;
    std::uint64_t number_ = 0;
};

// Whether two numbers name the same open end. POSIX: the same descriptor
// number. Windows ignores the two low bits of a handle value, and all but
// its low 32 bits, so 60, 61, 62, 63 (and 60 plus any multiple of 2^32)
// are one handle there. Every check that keeps one end apart from another
// (a secret channel from the standard streams, its two directions from
// each other) compares with this, never with ==.
bool same_handle(std::uint64_t a, std::uint64_t b);

// A new anonymous pipe; neither end is inheritable (SpawnOptions::inherit
// passes one to a child). False when the system refuses.
bool create_pipe(HandleFile& read_end, HandleFile& write_end);

}  // namespace tarvikapp::platform
