// The Broker endpoint as a named pipe.
//
// The client opens the pipe for overlapped I/O only to bound its waits:
// every operation gets a fresh manual-reset event, and an operation that
// is still pending when its wait ends is cancelled and then waited for
// without limit, because the system may write into its buffer and event
// until it has finished.
//
// The server (stand-in and tests) uses plain blocking calls and at most two
// instances: the one serving, and the next one, created before the served
// one is closed so that a waiting client never finds the pipe missing.
#include "tarvik/platform/broker_pipe.h"

#include <windows.h>

#include <string>

#include "core/call_control.h"
#include "tarvik/platform/clock.h"

namespace tarvikapp::platform {

namespace {

// Longest single wait: one below INFINITE.
constexpr std::uint64_t kLongestWaitMs = 4294967294u;

std::wstring wide_name(const WideString& name) {
    return std::wstring(name.begin(), name.end());
}

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

// The common tail of one overlapped read or write that has been issued.
// The wait is cut into slices when `keep_waiting` is given; when it says
// no, the operation is cancelled and waited for like one at the deadline.
PipeIoResult finish(HANDLE pipe, OVERLAPPED& ov, BOOL issued, std::uint64_t deadline_ms,
                    const PipeKeepWaiting& keep_waiting) {
    DWORD moved = 0;
    if (issued) {
        // Completed at once; the count comes from the operation itself.
        if (!::GetOverlappedResult(pipe, &ov, &moved, FALSE)) return {PipeIo::Ended, 0};
        return {PipeIo::Done, moved};
    }
    if (::GetLastError() != ERROR_IO_PENDING) return {PipeIo::Ended, 0};
    bool signalled = false;
    bool given_up = false;
    for (;;) {
        const std::uint64_t now = monotonic_ms();
        if (now >= deadline_ms) break;
        if (keep_waiting && !keep_waiting()) {
            given_up = true;
            break;
        }
        std::uint64_t left = deadline_ms - now < kLongestWaitMs ? deadline_ms - now : kLongestWaitMs;
        if (keep_waiting && left > kCallWaitSliceMs) left = kCallWaitSliceMs;
        const DWORD r = ::WaitForSingleObject(ov.hEvent, static_cast<DWORD>(left));
        if (r == WAIT_OBJECT_0) {
            signalled = true;
            break;
        }
        if (r != WAIT_TIMEOUT) break;
    }
    if (!signalled) {
        ::CancelIoEx(pipe, &ov);
        ::WaitForSingleObject(ov.hEvent, INFINITE);
        return {given_up ? PipeIo::Abandoned : PipeIo::WaitEnded, 0};
    }
    if (!::GetOverlappedResult(pipe, &ov, &moved, FALSE)) return {PipeIo::WaitEnded, 0};
    return {PipeIo::Done, moved};
}

HANDLE create_instance(const std::wstring& name) {
    return ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 2, 65536,
                              65536, 0, nullptr);
}

}  // namespace

struct BrokerPipeClient::Impl {
    HANDLE pipe = INVALID_HANDLE_VALUE;
};

BrokerPipeClient::BrokerPipeClient() : impl_(std::make_unique<Impl>()) {}
BrokerPipeClient::~BrokerPipeClient() {
    close();
}

PipeConnect BrokerPipeClient::connect(const WideString& pipe_name, std::uint32_t wait_ms) {
    close();
    // A NUL would cut the name short and reach a different pipe.
    if (pipe_name.find(u'\0') != WideString::npos) return PipeConnect::Failed;
    const std::wstring name = wide_name(pipe_name);
    if (::WaitNamedPipeW(name.c_str(), wait_ms)) {
        // Identification level only: whoever serves this name can learn who
        // we are but cannot act as us (a squatter on the name gets no token
        // of ours to impersonate with).
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            impl_->pipe = h;
            return PipeConnect::Connected;
        }
    }
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return PipeConnect::NotFound;
        case ERROR_PIPE_BUSY:
            return PipeConnect::Busy;
        default:
            return PipeConnect::Failed;
    }
}

PipeIoResult BrokerPipeClient::write(const char* data, std::size_t size, std::uint64_t deadline_ms,
                                     const PipeKeepWaiting& keep_waiting) {
    if (impl_->pipe == INVALID_HANDLE_VALUE || size > MAXDWORD) return {PipeIo::Ended, 0};
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return {PipeIo::NoEvent, 0};
    const BOOL issued = ::WriteFile(impl_->pipe, data, static_cast<DWORD>(size), nullptr, &ov);
    const PipeIoResult r = finish(impl_->pipe, ov, issued, deadline_ms, keep_waiting);
    ::CloseHandle(ov.hEvent);
    return r;
}

PipeIoResult BrokerPipeClient::read(char* buffer, std::size_t size, std::uint64_t deadline_ms,
                                    const PipeKeepWaiting& keep_waiting) {
    if (impl_->pipe == INVALID_HANDLE_VALUE) return {PipeIo::Ended, 0};
    if (size > MAXDWORD) size = MAXDWORD;
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return {PipeIo::NoEvent, 0};
    const BOOL issued = ::ReadFile(impl_->pipe, buffer, static_cast<DWORD>(size), nullptr, &ov);
    const PipeIoResult r = finish(impl_->pipe, ov, issued, deadline_ms, keep_waiting);
    ::CloseHandle(ov.hEvent);
    return r;
}

void BrokerPipeClient::close() {
    close_handle(impl_->pipe);
}

struct BrokerPipeServer::Impl {
    std::wstring name;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE occupier = INVALID_HANDLE_VALUE;
    bool connected = false;

    // Puts a fresh instance in place of the current one.
    bool renew() {
        HANDLE next = create_instance(name);
        close_handle(pipe);
        pipe = next;
        connected = false;
        return pipe != INVALID_HANDLE_VALUE;
    }
};

BrokerPipeServer::BrokerPipeServer() : impl_(std::make_unique<Impl>()) {}

BrokerPipeServer::~BrokerPipeServer() {
    close_handle(impl_->occupier);
    close_handle(impl_->pipe);
}

bool BrokerPipeServer::listen(const WideString& pipe_name) {
    if (pipe_name.find(u'\0') != WideString::npos || impl_->pipe != INVALID_HANDLE_VALUE) return false;
    impl_->name = wide_name(pipe_name);
    impl_->pipe = create_instance(impl_->name);
    return impl_->pipe != INVALID_HANDLE_VALUE;
}

bool BrokerPipeServer::accept() {
    if (impl_->connected) disconnect();
    if (impl_->pipe == INVALID_HANDLE_VALUE) return false;
    if (!::ConnectNamedPipe(impl_->pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return false;
    impl_->connected = true;
    return true;
}

std::int64_t BrokerPipeServer::read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (size > MAXDWORD) size = MAXDWORD;
    if (!::ReadFile(impl_->pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        const DWORD e = ::GetLastError();
        return (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) ? 0 : -1;
    }
    return got;
}

bool BrokerPipeServer::write(const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!::WriteFile(impl_->pipe, data, chunk, &put, nullptr)) return false;
        data += put;
        size -= put;
    }
    return true;
}

void BrokerPipeServer::disconnect() {
    if (!impl_->connected) return;
    // Returns once the client has read everything we wrote, so closing our
    // end afterwards loses none of the reply.
    ::FlushFileBuffers(impl_->pipe);
    impl_->renew();
}

bool BrokerPipeServer::occupy() {
    if (impl_->occupier != INVALID_HANDLE_VALUE || impl_->pipe == INVALID_HANDLE_VALUE) return false;
    impl_->occupier =
        ::CreateFileW(impl_->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (impl_->occupier == INVALID_HANDLE_VALUE) return false;
    impl_->connected = true;
    return true;
}

void BrokerPipeServer::release() {
    if (impl_->occupier == INVALID_HANDLE_VALUE) return;
    close_handle(impl_->occupier);
    impl_->renew();
}

// A named pipe's name goes away with its last handle, at process end.
void BrokerPipeServer::remove_name() {}

}  // namespace tarvikapp::platform
