// The Broker endpoint as a Unix-domain stream socket.
//
// Waiting for a free slot is the kernel's: a blocking connect() waits while
// the listener's queue is full, for at most SO_SNDTIMEO, and then fails
// with EAGAIN, which is what a timed-out wait on Windows amounts to. Waiting
// and opening are one call here, so a connect never reports Busy. After the
// connect the socket is non-blocking and every wait is a poll() against the
// deadline, in short slices when the caller may give the wait up (nothing
// is pending in the kernel between polls, so giving up loses nothing);
// sends use MSG_NOSIGNAL so a closed peer is an error, not a signal.
#include "tarvik/platform/broker_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/call_control.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/env.h"
#include "write_fully.h"

namespace tarvikapp::platform {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The socket address for a pipe name, or none when the name cannot be one.
std::optional<sockaddr_un> socket_address(const WideString& pipe_name) {
    if (pipe_name.size() <= kPipeNamePrefix.size() ||
        pipe_name.compare(0, kPipeNamePrefix.size(), kPipeNamePrefix) != 0) {
        return std::nullopt;
    }
    const std::u16string_view leaf = std::u16string_view(pipe_name).substr(kPipeNamePrefix.size());
    if (leaf.find_first_of(std::u16string_view(u"/\\\0", 3)) != std::u16string_view::npos) return std::nullopt;
    std::string dir = env_value("XDG_RUNTIME_DIR").value_or("");
    if (dir.empty()) dir = "/tmp";
    const std::string path = dir + "/" + wide_to_utf8(leaf);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.find('\0') != std::string::npos || path.size() >= sizeof(addr.sun_path)) return std::nullopt;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

// Milliseconds until `deadline_ms` for poll(), 0 when it has passed.
int poll_wait(std::uint64_t deadline_ms) {
    const std::uint64_t now = monotonic_ms();
    if (now >= deadline_ms) return 0;
    const std::uint64_t left = deadline_ms - now;
    return left > 2147483647u ? 2147483647 : static_cast<int>(left);
}

enum class Ready { Yes, No, GivenUp };

// Waits until `fd` is ready for `events` or the deadline passes, in slices
// between which `keep_waiting` is asked whether to go on.
Ready wait_ready(int fd, short events, std::uint64_t deadline_ms, const PipeKeepWaiting& keep_waiting) {
    for (;;) {
        if (keep_waiting && !keep_waiting()) return Ready::GivenUp;
        int wait = poll_wait(deadline_ms);
        const bool sliced = keep_waiting && wait > static_cast<int>(kCallWaitSliceMs);
        if (sliced) wait = static_cast<int>(kCallWaitSliceMs);
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) return Ready::Yes;
        if (r == 0) {
            if (wait == 0) return Ready::No;
            continue;  // a slice ended, or poll woke a little early; the clock decides
        }
        if (errno != EINTR) return Ready::No;
    }
}

}  // namespace

struct BrokerPipeClient::Impl {
    int fd = -1;
};

BrokerPipeClient::BrokerPipeClient() : impl_(std::make_unique<Impl>()) {}
BrokerPipeClient::~BrokerPipeClient() {
    close();
}

PipeConnect BrokerPipeClient::connect(const WideString& pipe_name, std::uint32_t wait_ms) {
    close();
    const std::optional<sockaddr_un> addr = socket_address(pipe_name);
    if (!addr) return PipeConnect::Failed;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return PipeConnect::Failed;
    timeval tv{static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0) {
        const int e = errno;
        close_fd(fd);
        // A socket file nobody listens on is a Broker that is not there.
        if (e == ENOENT || e == ECONNREFUSED) return PipeConnect::NotFound;
        return PipeConnect::Failed;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close_fd(fd);
        return PipeConnect::Failed;
    }
    impl_->fd = fd;
    return PipeConnect::Connected;
}

PipeIoResult BrokerPipeClient::write(const char* data, std::size_t size, std::uint64_t deadline_ms,
                                     const PipeKeepWaiting& keep_waiting) {
    if (impl_->fd < 0) return {PipeIo::Ended, 0};
    std::size_t done = 0;
    bool waited = false;
    while (done < size) {
        const ssize_t n = ::send(impl_->fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waited = true;
            const Ready ready = wait_ready(impl_->fd, POLLOUT, deadline_ms, keep_waiting);
            if (ready == Ready::GivenUp) return {PipeIo::Abandoned, done};
            if (ready == Ready::No) return {PipeIo::WaitEnded, done};
            continue;
        }
        return {waited ? PipeIo::WaitEnded : PipeIo::Ended, done};
    }
    return {PipeIo::Done, done};
}

PipeIoResult BrokerPipeClient::read(char* buffer, std::size_t size, std::uint64_t deadline_ms,
                                    const PipeKeepWaiting& keep_waiting) {
    if (impl_->fd < 0) return {PipeIo::Ended, 0};
    bool waited = false;
    for (;;) {
        const ssize_t n = ::recv(impl_->fd, buffer, size, 0);
        if (n >= 0) return {PipeIo::Done, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {waited ? PipeIo::WaitEnded : PipeIo::Ended, 0};
        waited = true;
        const Ready ready = wait_ready(impl_->fd, POLLIN, deadline_ms, keep_waiting);
        if (ready == Ready::GivenUp) return {PipeIo::Abandoned, 0};
        if (ready == Ready::No) return {PipeIo::WaitEnded, 0};
    }
}

void BrokerPipeClient::close() {
    close_fd(impl_->fd);
}

struct BrokerPipeServer::Impl {
    int listener = -1;
    int conn = -1;
    int occupier = -1;
    sockaddr_un addr{};
    bool named = false;
};

BrokerPipeServer::BrokerPipeServer() : impl_(std::make_unique<Impl>()) {}

BrokerPipeServer::~BrokerPipeServer() {
    close_fd(impl_->conn);
    close_fd(impl_->occupier);
    remove_name();
    close_fd(impl_->listener);
}

bool BrokerPipeServer::listen(const WideString& pipe_name) {
    const std::optional<sockaddr_un> addr = socket_address(pipe_name);
    if (!addr || impl_->listener >= 0) return false;
    impl_->addr = *addr;
    // A socket file left by a server that died is in the way; anything else
    // at that path is not ours to remove.
    struct stat st {};
    if (::lstat(impl_->addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(impl_->addr.sun_path);
    impl_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listener < 0) return false;
    if (::bind(impl_->listener, reinterpret_cast<const sockaddr*>(&impl_->addr), sizeof(sockaddr_un)) != 0) {
        close_fd(impl_->listener);
        return false;
    }
    impl_->named = true;
    // A queue of one, like a pipe with one free instance: while a connection
    // waits to be accepted, the next client waits in connect().
    if (::listen(impl_->listener, 0) != 0) {
        remove_name();
        close_fd(impl_->listener);
        return false;
    }
    return true;
}

bool BrokerPipeServer::accept() {
    close_fd(impl_->conn);
    for (;;) {
        impl_->conn = ::accept4(impl_->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (impl_->conn >= 0) return true;
        if (errno != EINTR) return false;
    }
}

std::int64_t BrokerPipeServer::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(impl_->conn, buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == ECONNRESET ? 0 : -1;
    }
}

bool BrokerPipeServer::write(const char* data, std::size_t size) {
    const int fd = impl_->conn;
    return write_fully(data, size, [fd](const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

void BrokerPipeServer::disconnect() {
    close_fd(impl_->conn);
}

bool BrokerPipeServer::occupy() {
    if (impl_->listener < 0 || impl_->occupier >= 0) return false;
    impl_->occupier = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->occupier < 0) return false;
    if (::connect(impl_->occupier, reinterpret_cast<const sockaddr*>(&impl_->addr), sizeof(sockaddr_un)) != 0) {
        close_fd(impl_->occupier);
        return false;
    }
    return true;
}

void BrokerPipeServer::release() {
    if (impl_->occupier < 0) return;
    close_fd(impl_->occupier);
    // Our own connection still fills the queue until it is taken off.
    if (accept()) disconnect();
}

void BrokerPipeServer::remove_name() {
    if (impl_->named) ::unlink(impl_->addr.sun_path);
    impl_->named = false;
}

}  // namespace tarvikapp::platform
