// POSIX children: posix_spawn with file actions, pipes created
// close-on-exec so only the child's dup2'd copies survive the exec.
#include "tarvik/platform/process.h"
#include "write_fully.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/secure_wipe.h"
#include "tarvik/platform/clock.h"

extern char** environ;

namespace tarvikapp::platform {

struct ChildProcess::Impl {
    pid_t pid = -1;
    int in = -1;   // parent's write end of the child's input
    int out = -1;  // parent's read end of the child's output
    int err = -1;
    std::optional<int> exit_code;
    SpawnFailure failure = SpawnFailure::None;
    std::uint32_t start_error = 0;
    bool contained = false;  // the child leads a process group of its own
};

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

std::int64_t read_fd(int fd, char* buffer, std::size_t size) {
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Splits a command line by the Windows C runtime's rules: the program name
// ends at the next quote (when quoted) or blank; after it, 2n backslashes
// before a quote give n backslashes and toggle quoting, 2n+1 give n and a
// literal quote, a doubled quote inside quotes gives one quote, and other
// backslashes are literal.
std::vector<std::string> split_command_line(const WideString& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    WideString arg;
    if (i < n && line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') arg += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !is_blank(line[i])) arg += line[i++];
    }
    args.push_back(wide_to_utf8(arg));
    for (;;) {
        while (i < n && is_blank(line[i])) ++i;
        if (i >= n) break;
        arg.clear();
        bool quoted = false;
        while (i < n) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg += u'"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(backslashes, u'\\');
            if (i >= n || (!quoted && is_blank(line[i]))) break;
            arg += line[i++];
        }
        args.push_back(wide_to_utf8(arg));
    }
    return args;
}

// What the child does with its descriptors before the program runs, in
// order.
struct FileAction {
    enum Kind { Dup2, OpenNull, Close } kind;
    int fd;      // Dup2: the descriptor to copy
    int target;  // the child's descriptor
    int flags;   // OpenNull: open flags
};

struct ChildImage {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_directory;  // empty: the parent's
    const std::vector<FileAction>& actions;
};

int spawn(const ChildImage& image, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const FileAction& a : image.actions) {
        switch (a.kind) {
            case FileAction::Dup2:
                posix_spawn_file_actions_adddup2(&actions, a.fd, a.target);
                break;
            case FileAction::OpenNull:
                posix_spawn_file_actions_addopen(&actions, a.target, "/dev/null", a.flags, 0);
                break;
            case FileAction::Close:
                posix_spawn_file_actions_addclose(&actions, a.target);
                break;
        }
    }
    // glibc 2.29+ offers the chdir action; the build machine has it.
    if (image.working_directory[0] != '\0') posix_spawn_file_actions_addchdir_np(&actions, image.working_directory);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(&pid, image.program, &actions, &attr, image.argv, image.envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// fork and exec, because a parent-death signal can only be asked for by the
// child itself. Between the two only async-signal-safe calls are made (the
// parent may have other threads). The exec's failure comes back over a
// close-on-exec pipe: nothing read means the program runs.
int fork_contained(const ChildImage& image, pid_t& pid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (pid == 0) {
        auto fail = [&](int error) {
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(1);  // the parent is already gone
        for (const FileAction& a : image.actions) {
            switch (a.kind) {
                case FileAction::Dup2:
                    // dup2 onto itself would keep close-on-exec set.
                    if (a.fd == a.target ? ::fcntl(a.fd, F_SETFD, 0) != 0 : ::dup2(a.fd, a.target) < 0) fail(errno);
                    break;
                case FileAction::OpenNull: {
                    const int fd = ::open("/dev/null", a.flags);
                    if (fd < 0) fail(errno);
                    if (fd != a.target) {
                        if (::dup2(fd, a.target) < 0) fail(errno);
                        ::close(fd);
                    }
                    break;
                }
                case FileAction::Close:
                    ::close(a.target);
                    break;
            }
        }
        if (image.working_directory[0] != '\0' && ::chdir(image.working_directory) != 0) fail(errno);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(image.program, image.argv, image.envp);
        fail(errno);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before we may kill it
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return error != 0 ? error : ECHILD;
    }
    return 0;
}

}  // namespace

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
    if (impl_->contained && impl_->pid > 0) ::kill(-impl_->pid, SIGKILL);
    if (impl_->pid > 0 && !impl_->exit_code) {
        kill();
        wait(UINT32_MAX);
    }
    close_fd(impl_->in);
    close_fd(impl_->out);
    close_fd(impl_->err);
}

bool ChildProcess::start(const SpawnOptions& options) {
    // Writing to a child that has already exited must fail with EPIPE, not
    // end this process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<FileAction> actions;
    std::vector<int> child_ends;
    bool ok = true;

    impl_->failure = SpawnFailure::None;
    impl_->start_error = 0;
    impl_->contained = options.contain;
    auto setup = [&](ChildStream mode, int target, bool child_reads, int& parent_end) {
        switch (mode) {
            case ChildStream::Pipe:
            case ChildStream::Broken: {
                int fds[2];
                if (!make_pipe(fds)) {
                    ok = false;
                    impl_->failure = SpawnFailure::Pipe;
                    impl_->start_error = static_cast<std::uint32_t>(errno);
                    return;
                }
                const int child_end = child_reads ? fds[0] : fds[1];
                int parent = child_reads ? fds[1] : fds[0];
                actions.push_back({FileAction::Dup2, child_end, target, 0});
                child_ends.push_back(child_end);
                if (mode == ChildStream::Broken) close_fd(parent);
                parent_end = parent;
                return;
            }
            case ChildStream::Null:
                actions.push_back({FileAction::OpenNull, -1, target, child_reads ? O_RDONLY : O_WRONLY});
                return;
            case ChildStream::Missing:
                actions.push_back({FileAction::Close, -1, target, 0});
                return;
            case ChildStream::Inherit:
                return;
            case ChildStream::Output:
                if (target != 1) actions.push_back({FileAction::Dup2, 1, target, 0});
                return;
        }
    };
    setup(options.in, 0, true, impl_->in);
    setup(options.out, 1, false, impl_->out);
    setup(options.err, 2, false, impl_->err);
    for (const std::uint64_t number : options.inherit) {
        // dup2 onto itself clears close-on-exec in the child only.
        if (number <= static_cast<std::uint64_t>(INT32_MAX))
            actions.push_back({FileAction::Dup2, static_cast<int>(number), static_cast<int>(number), 0});
    }

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& change : options.env) overridden = overridden || change.first == name;
        if (!overridden) env_strings.push_back(std::move(entry));
    }
    for (const auto& change : options.env)
        if (change.second) env_strings.push_back(change.first + "=" + *change.second);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings;
    if (!options.command_line.empty()) {
        arg_strings = split_command_line(options.command_line);
    } else {
        arg_strings.push_back(options.program.string());
        for (const auto& a : options.args) arg_strings.push_back(a);
    }
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    if (ok) {
        const ChildImage image{options.program.c_str(), argv.data(), envp.data(), options.working_directory.c_str(),
                               actions};
        pid_t pid = -1;
        const int rc = options.contain ? fork_contained(image, pid) : spawn(image, pid);
        ok = rc == 0;
        if (ok) impl_->pid = pid;
        if (!ok) {
            impl_->failure = SpawnFailure::Process;
            impl_->start_error = static_cast<std::uint32_t>(rc);
        }
    }
    for (int fd : child_ends) ::close(fd);
    // The environment may carry a secret for the child: no copy outlives the start.
    for (auto& entry : env_strings) secure_wipe(entry);
    if (!ok) {
        close_fd(impl_->in);
        close_fd(impl_->out);
        close_fd(impl_->err);
    }
    return ok;
}

SpawnFailure ChildProcess::failure() const { return impl_->failure; }
std::uint32_t ChildProcess::start_error() const { return impl_->start_error; }

bool ChildProcess::write_input(const char* data, std::size_t size) {
    if (impl_->in < 0) return false;
    const int fd = impl_->in;
    return write_fully(data, size, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

void ChildProcess::close_input() { close_fd(impl_->in); }
void ChildProcess::close_output() { close_fd(impl_->out); }

std::int64_t ChildProcess::read_output(char* buffer, std::size_t size) { return read_fd(impl_->out, buffer, size); }
std::int64_t ChildProcess::read_error(char* buffer, std::size_t size) { return read_fd(impl_->err, buffer, size); }

std::int64_t ChildProcess::output_available() {
    if (impl_->out < 0) return -1;
    pollfd p{impl_->out, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return -1;
    int n = 0;
    if (::ioctl(impl_->out, FIONREAD, &n) < 0) return -1;
    if (n == 0 && (p.revents & (POLLHUP | POLLERR))) return -1;
    return n;
}

std::optional<int> ChildProcess::wait(std::uint32_t timeout_ms) {
    if (impl_->exit_code) return impl_->exit_code;
    if (impl_->pid <= 0) return std::nullopt;
    const std::uint64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
        if (r == impl_->pid) {
            impl_->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return impl_->exit_code;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (timeout_ms != UINT32_MAX && monotonic_ms() >= deadline) return std::nullopt;
        sleep_ms(2);
    }
}

std::optional<int> ChildProcess::wait_or_output(std::uint32_t timeout_ms) {
    if (impl_->exit_code) return impl_->exit_code;
    if (impl_->out < 0) return wait(timeout_ms);
    // Output waiting or the pipe closing both wake the poll; either way the
    // caller looks at the pipe next.
    pollfd p{impl_->out, POLLIN, 0};
    const int timeout = timeout_ms > 1000000 ? 1000000 : static_cast<int>(timeout_ms);
    while (::poll(&p, 1, timeout) < 0 && errno == EINTR) {
    }
    return wait(0);
}

void ChildProcess::release() {
    if (impl_->pid > 0 && !impl_->exit_code) {
        int status = 0;
        ::waitpid(impl_->pid, &status, WNOHANG);  // reap it if it has just ended
    }
    impl_->pid = -1;
    impl_->exit_code.reset();
    close_fd(impl_->in);
    close_fd(impl_->out);
    close_fd(impl_->err);
}

void ChildProcess::kill() {
    // A contained child's group is ended even after its leader exited:
    // what it started may still run.
    if (impl_->contained && impl_->pid > 0) ::kill(-impl_->pid, SIGKILL);
    if (impl_->pid > 0 && !impl_->exit_code) ::kill(impl_->pid, SIGKILL);
}

}  // namespace tarvikapp::platform
