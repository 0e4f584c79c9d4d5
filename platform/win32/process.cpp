// Windows children: CreateProcessW with STARTF_USESTDHANDLES, no window.
// Only the child's pipe ends are inheritable, and only those handles are
// passed (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so no other handle of ours
// leaks into the child.
#include "tarvik/platform/process.h"

#include <windows.h>

#include <algorithm>

#include "core/secure_wipe.h"
#include "wide.h"

namespace tarvikapp::platform {

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    HANDLE job = nullptr;  // a contained child's job: closing it ends the tree
    std::optional<int> exit_code;
    SpawnFailure failure = SpawnFailure::None;
    std::uint32_t start_error = 0;
    bool input_nonblocking = false;
};

namespace {

constexpr int kStartAttempts = 3;

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
}

std::int64_t read_handle(HANDLE h, char* buffer, std::size_t size) {
    if (h == nullptr) return -1;
    DWORD got = 0;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return got;
}

}  // namespace

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() { close_all(true); }

void ChildProcess::close_all(bool end) {
    if (end && impl_->process != nullptr && !impl_->exit_code) {
        kill();
        wait(INFINITE - 1);
    }
    close_handle(impl_->in);
    close_handle(impl_->out);
    close_handle(impl_->err);
    close_handle(impl_->process);
    close_handle(impl_->job);  // a contained child's tree ends with its job
    impl_->exit_code.reset();
    impl_->input_nonblocking = false;
}

bool ChildProcess::start(const SpawnOptions& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child[3] = {nullptr, nullptr, nullptr};
    HANDLE* parent[3] = {&impl_->in, &impl_->out, &impl_->err};
    const ChildStream modes[3] = {options.in, options.out, options.err};
    const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool ok = true;
    close_all(true);
    impl_->failure = SpawnFailure::None;
    impl_->start_error = 0;
    if (options.contain) {
        impl_->job = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (impl_->job == nullptr ||
            !::SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            impl_->start_error = ::GetLastError();
            close_handle(impl_->job);
            impl_->failure = SpawnFailure::Job;
            return false;
        }
    }
    std::vector<HANDLE> owned;  // child-side handles we must close after the start
    for (int i = 0; i < 3 && ok; ++i) {
        const bool child_reads = i == 0;
        switch (modes[i]) {
            case ChildStream::Pipe:
            case ChildStream::Broken: {
                HANDLE r = nullptr, w = nullptr;
                if (!::CreatePipe(&r, &w, &inherit, 0)) {
                    ok = false;
                    impl_->failure = SpawnFailure::Pipe;
                    break;
                }
                HANDLE child_end = child_reads ? r : w;
                HANDLE parent_end = child_reads ? w : r;
                ::SetHandleInformation(parent_end, HANDLE_FLAG_INHERIT, 0);
                child[i] = child_end;
                owned.push_back(child_end);
                if (modes[i] == ChildStream::Broken) {
                    ::CloseHandle(parent_end);
                } else {
                    *parent[i] = parent_end;
                }
                break;
            }
            case ChildStream::Null: {
                HANDLE h = ::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    ok = false;
                    break;
                }
                child[i] = h;
                owned.push_back(h);
                break;
            }
            case ChildStream::Missing:
                // A null handle would be replaced by the console's; the
                // invalid value reaches the child as "no handle".
                child[i] = INVALID_HANDLE_VALUE;
                break;
            case ChildStream::Inherit: {
                HANDLE own = ::GetStdHandle(std_ids[i]);
                HANDLE dup = nullptr;
                if (own != nullptr && own != INVALID_HANDLE_VALUE &&
                    ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &dup, 0, TRUE,
                                      DUPLICATE_SAME_ACCESS)) {
                    child[i] = dup;
                    owned.push_back(dup);
                }
                break;
            }
            case ChildStream::Output:
                // The handle standard output got (set up just before).
                if (i == 2) child[i] = child[1];
                break;
        }
    }

    WideString line;
    {
        const std::wstring program = options.program.wstring();
        append_command_line_argument(
            line, std::u16string_view(reinterpret_cast<const char16_t*>(program.data()), program.size()));
        for (const auto& a : options.args) {
            line += u' ';
            append_command_line_argument(line, utf8_to_wide(a));
        }
    }

    // Environment block: the parent's, with the requested changes.
    std::wstring block;
    {
        LPWCH env = ::GetEnvironmentStringsW();
        std::vector<std::wstring> entries;
        for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            const std::size_t eq = entry.find(L'=', 1);  // entries like "=C:=C:\" start with '='
            const std::wstring name = entry.substr(0, eq);
            bool dropped = child_drops_variable(from_wide(name), options.env_remove_prefixes);
            for (const auto& change : options.env)
                dropped = dropped || ::CompareStringOrdinal(name.c_str(), -1, to_wide(change.first).c_str(), -1,
                                                            TRUE) == CSTR_EQUAL;
            if (dropped) {
                secure_wipe(entry);
            } else {
                entries.push_back(std::move(entry));
            }
        }
        if (env) ::FreeEnvironmentStringsW(env);
        for (const auto& change : options.env) {
            if (!change.second) continue;
            // The value may be a secret: converted once (utf8_to_wide never
            // grows its buffer) into an entry sized beforehand, and wiped.
            WideString value = utf8_to_wide(*change.second);
            std::wstring entry = to_wide(change.first);
            entry.reserve(entry.size() + 1 + value.size());
            entry += L'=';
            entry.append(reinterpret_cast<const wchar_t*>(value.data()), value.size());
            secure_wipe(value);
            entries.push_back(std::move(entry));
        }
        std::size_t total = 1;
        for (const auto& e : entries) total += e.size() + 1;
        block.reserve(total);  // no reallocation leaves a copy behind
        for (auto& e : entries) {
            block += e;
            block += L'\0';
            secure_wipe(e);
        }
        block += L'\0';
    }

    std::vector<HANDLE> inherit_list;
    for (HANDLE h : child)
        if (h != nullptr && h != INVALID_HANDLE_VALUE &&
            std::find(inherit_list.begin(), inherit_list.end(), h) == inherit_list.end())
            inherit_list.push_back(h);
    // Extra ends are inheritable only for the moment of this start.
    std::vector<HANDLE> made_inheritable;
    for (const std::uint64_t number : options.inherit) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
        if (std::find(inherit_list.begin(), inherit_list.end(), h) != inherit_list.end()) continue;
        if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
        made_inheritable.push_back(h);
        inherit_list.push_back(h);
    }
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    const bool attrs_made = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) != 0;
    bool have_attrs = attrs_made;
    if (have_attrs && !inherit_list.empty()) {
        have_attrs = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit_list.data(),
                                                 inherit_list.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    // Without the list the child would inherit every inheritable handle of
    // ours (another child's pipe ends, the sidecar's channels): no start.
    if (ok && !have_attrs && !inherit_list.empty()) {
        ok = false;
        impl_->failure = SpawnFailure::Process;
        impl_->start_error = ::GetLastError();
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child[0];
    si.StartupInfo.hStdOutput = child[1];
    si.StartupInfo.hStdError = child[2];
    if (have_attrs && !inherit_list.empty()) si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = options.working_directory.wstring();
    if (ok) {
        // A contained child starts suspended so that it is in its job
        // before it can start anything of its own.
        const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            (si.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                            (impl_->job ? CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED : 0);
        // Wine now and then fails a start with an internal error when the
        // new process dies in its own loader before it runs (seen once in
        // 3000 starts on a busy machine). Nothing was started then, so the
        // same start is tried again; any other failure is final.
        const std::wstring program = options.program.wstring();
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            ok = ::CreateProcessW(program.c_str(), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                                  inherit_list.empty() ? FALSE : TRUE, flags, block.data(),
                                  cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi) != 0;
            if (ok || ::GetLastError() != ERROR_INTERNAL_ERROR) break;
        }
        if (!ok) {
            impl_->failure = SpawnFailure::Process;
            impl_->start_error = ::GetLastError();
        }
    }
    // The environment may carry a secret for the child: no copy outlives the start.
    secure_wipe(block);
    if (attrs_made) ::DeleteProcThreadAttributeList(attrs);
    for (HANDLE h : made_inheritable) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    for (HANDLE h : owned) ::CloseHandle(h);
    if (!ok) {
        close_handle(impl_->in);
        close_handle(impl_->out);
        close_handle(impl_->err);
        close_handle(impl_->job);
        return false;
    }
    if (impl_->job) {
        // A child outside its job would outlive the call with all it starts:
        // it never runs at all instead.
        if (!::AssignProcessToJobObject(impl_->job, pi.hProcess)) {
            impl_->start_error = ::GetLastError();
            impl_->failure = SpawnFailure::Job;
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, 5000);
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            close_handle(impl_->in);
            close_handle(impl_->out);
            close_handle(impl_->err);
            close_handle(impl_->job);
            return false;
        }
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(pi.hThread);
    impl_->process = pi.hProcess;
    return true;
}

SpawnFailure ChildProcess::failure() const { return impl_->failure; }
std::uint32_t ChildProcess::start_error() const { return impl_->start_error; }

bool ChildProcess::write_input(const char* data, std::size_t size) {
    if (impl_->in == nullptr) return false;
    if (impl_->input_nonblocking) {
        DWORD mode = PIPE_WAIT;
        ::SetNamedPipeHandleState(impl_->in, &mode, nullptr, nullptr);
        impl_->input_nonblocking = false;
    }
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(impl_->in, data, static_cast<DWORD>(size), &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

std::int64_t ChildProcess::write_input_some(const char* data, std::size_t size) {
    if (impl_->in == nullptr) return -1;
    if (!impl_->input_nonblocking) {
        // Anonymous pipes are named pipes underneath: in no-wait mode a
        // write takes what fits in the buffer and returns at once.
        DWORD mode = PIPE_NOWAIT;
        if (!::SetNamedPipeHandleState(impl_->in, &mode, nullptr, nullptr)) return -1;
        impl_->input_nonblocking = true;
    }
    // No more than one default pipe buffer at a time: a no-wait write that
    // does not fit the free space may take nothing at all rather than part.
    DWORD written = 0;
    const DWORD want = size > 4096 ? 4096 : static_cast<DWORD>(size);
    if (!::WriteFile(impl_->in, data, want, &written, nullptr)) return -1;
    return written;
}

void ChildProcess::close_input() { close_handle(impl_->in); }
void ChildProcess::close_output() { close_handle(impl_->out); }

std::int64_t ChildProcess::read_output(char* buffer, std::size_t size) { return read_handle(impl_->out, buffer, size); }
std::int64_t ChildProcess::read_error(char* buffer, std::size_t size) { return read_handle(impl_->err, buffer, size); }

std::int64_t ChildProcess::output_available() {
    if (impl_->out == nullptr) return -1;
    DWORD avail = 0;
    if (!::PeekNamedPipe(impl_->out, nullptr, 0, nullptr, &avail, nullptr)) return -1;
    return avail;
}

std::optional<int> ChildProcess::wait(std::uint32_t timeout_ms) {
    if (impl_->exit_code) return impl_->exit_code;
    if (impl_->process == nullptr) return std::nullopt;
    if (::WaitForSingleObject(impl_->process, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process, &code)) return std::nullopt;
    impl_->exit_code = static_cast<int>(code);
    return impl_->exit_code;
}

unsigned ChildProcess::wait_any(unsigned interest, std::uint32_t timeout_ms) {
    if ((interest & kChildExited) && impl_->exit_code) return kChildExited;
    // Anonymous pipes cannot be waited on, so the wait is cut into 1 ms
    // slices (on the process, when it is watched) with a look at the pipes
    // between them. Whether the input pipe has room cannot be asked: it
    // counts as ready after one slice, so a writer retries at that pace.
    auto readable = [](HANDLE h) {
        if (h == nullptr) return false;
        DWORD avail = 0;
        return !::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0;
    };
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    const bool forever = timeout_ms == INFINITE || timeout_ms == INFINITE - 1;
    for (bool first = true;; first = false) {
        unsigned ready = 0;
        if ((interest & kChildOutput) && readable(impl_->out)) ready |= kChildOutput;
        if ((interest & kChildError) && readable(impl_->err)) ready |= kChildError;
        if ((interest & kChildExited) && impl_->process != nullptr && wait(0)) ready |= kChildExited;
        if ((interest & kChildInput) && impl_->in != nullptr && !first) ready |= kChildInput;
        if (ready != 0) return ready;
        if (!forever && ::GetTickCount64() >= deadline) return 0;
        if ((interest & kChildExited) && impl_->process != nullptr) {
            ::WaitForSingleObject(impl_->process, 1);
        } else {
            ::Sleep(1);
        }
    }
}

std::optional<int> ChildProcess::wait_or_output(std::uint32_t timeout_ms) {
    if (impl_->exit_code) return impl_->exit_code;
    if (impl_->process == nullptr) return std::nullopt;
    if (impl_->out == nullptr) return wait(timeout_ms);
    wait_any(kChildOutput | kChildExited, timeout_ms);
    return wait(0);
}

void ChildProcess::release() {
    // A contained child's job is closed too, and its tree ends with it.
    close_all(false);
}

void ChildProcess::kill() {
    if (impl_->process != nullptr && !impl_->exit_code) ::TerminateProcess(impl_->process, 1);
    // What a contained child started ends with its job.
    if (impl_->job != nullptr) ::TerminateJobObject(impl_->job, 1);
}

}  // namespace tarvikapp::platform
