// POSIX children: posix_spawn with file actions, pipes created
// close-on-exec so only the child's dup2'd copies survive the exec. The
// child keeps exactly its three standard descriptors and the ones it is
// asked to inherit: every other is closed before the program runs, since a
// descriptor our own parent gave us without close-on-exec would otherwise
// pass on to every child.
//
// A contained child is started through a supervisor: a fork of ours that
// becomes a child subreaper, forks and execs the child, reports the child's
// wait status over a pipe and, when told to (or when its control pipe shows
// that we are gone), ends the child's process group and then every process
// reparented to it, until nothing is left below it. A process group or a
// parent-death signal alone misses a grandchild that calls setsid; a
// subreaper does not, because every orphan below it becomes its child.
#include "tarvik/platform/process.h"
#include "write_fully.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "core/secure_wipe.h"
#include "tarvik/platform/clock.h"

extern char** environ;

namespace tarvikapp::platform {

struct ChildProcess::Impl {
    pid_t pid = -1;
    int in = -1;   // parent's write end of the child's input
    int out = -1;  // parent's read end of the child's output
    int err = -1;
    // Readable once the child has ended: a contained child's status pipe
    // from its supervisor, else a process descriptor (-1 where the kernel
    // offers none; waits then poll in short steps).
    int ended = -1;
    pid_t supervisor = -1;  // contained only
    int control = -1;       // contained only: closing it ends the whole tree
    std::optional<int> exit_code;
    SpawnFailure failure = SpawnFailure::None;
    std::uint32_t start_error = 0;
    bool input_nonblocking = false;
};

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool make_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

std::int64_t read_fd(int fd, char* buffer, std::size_t size) {
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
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
    // Descriptors above the standard three the child keeps (the `inherit`
    // list), ascending; every other one is closed before the program runs.
    const std::vector<int>& keep;
    // The descriptor limit read before any fork: where a walk that cannot
    // list the open descriptors stops.
    int descriptor_limit;
};

// Every descriptor from `low` to `high` closed: one call where the kernel
// has close_range, else one by one (the ranges below a kept descriptor are
// short).
void close_between(unsigned low, unsigned high) {
    if (low > high) return;
    if (::syscall(SYS_close_range, low, high, 0) == 0) return;
    for (unsigned fd = low; fd <= high; ++fd)
        ::close(static_cast<int>(fd));
}

// A /proc entry's name read as a decimal number (a descriptor, a process
// id); false for any other name. Async-signal-safe.
bool decimal_name(const char* name, long& value) {
    if (*name == '\0') return false;
    value = 0;
    for (; *name >= '0' && *name <= '9'; ++name)
        value = value * 10 + (*name - '0');
    return *name == '\0';
}

// Calls `each` with the number of every entry of the open folder `dir`
// (/proc, /proc/self/fd) whose name is a decimal number, in one pass of the
// raw getdents64 call: no allocation, async-signal-safe.
template <class Each>
void each_numbered_entry(int dir, Each&& each) {
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) return;
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries + off);
            off += e->d_reclen;
            long n = 0;
            if (decimal_name(e->d_name, n)) each(n);
        }
    }
}

// Every descriptor from `low` up closed: close_range, else a walk of the
// open ones in /proc/self/fd by the raw getdents64 call (no allocation),
// else every number up to `limit`. Async-signal-safe.
void close_from(unsigned low, int limit) {
    if (::syscall(SYS_close_range, low, ~0U, 0) == 0) return;
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        for (int fd = static_cast<int>(low); fd < limit; ++fd)
            ::close(fd);
        return;
    }
    // Closing while listing may move entries: list again until a pass
    // closes nothing.
    for (bool closed = true; closed;) {
        closed = false;
        ::lseek(dir, 0, SEEK_SET);
        each_numbered_entry(dir, [&](long fd) {
            if (fd == dir || fd < static_cast<long>(low)) return;
            ::close(static_cast<int>(fd));
            closed = true;
        });
    }
    ::close(dir);
}

// Closes every descriptor above the standard three except those in `keep`
// (ascending) and `also`: nothing the parent happened to hold open without
// close-on-exec reaches the program.
void close_other_descriptors(const std::vector<int>& keep, int also, int limit) {
    unsigned low = 3;
    std::size_t i = 0;
    bool also_left = also >= 3;
    for (;;) {
        while (i < keep.size() && keep[i] < static_cast<int>(low))
            ++i;
        int next = i < keep.size() ? keep[i] : INT_MAX;
        if (also_left && also < next) next = also;
        if (next == INT_MAX) break;
        if (static_cast<unsigned>(next) > low) close_between(low, static_cast<unsigned>(next) - 1);
        low = static_cast<unsigned>(next) + 1;
        if (next == also) also_left = false;
    }
    close_from(low, limit);
}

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
    // Then every descriptor but the three and the kept ones: the gaps
    // below the last kept one one by one (a descriptor that is not open
    // there is passed over), the rest by closefrom (close_range, or a walk
    // of the open descriptors where the kernel lacks it).
    int from = 3;
    for (const int fd : image.keep) {
        for (; from < fd; ++from)
            posix_spawn_file_actions_addclose(&actions, from);
        from = fd + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, from);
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

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the supervisor and the child tell the parent during a contained
// start, one message per write (well under PIPE_BUF, so never torn).
struct StartReport {
    enum Kind : std::int32_t { ChildPid = 1, ExecError = 2, SetupError = 3 } kind;
    std::int32_t value;
};

// From here to fork_contained's return in the parent, code runs in forked
// copies of a process that may have other threads: only async-signal-safe
// calls, no allocation.

void send_report(int fd, StartReport::Kind kind, std::int32_t value) {
    const StartReport r{kind, value};
    (void)!::write(fd, &r, sizeof r);
}

// Runs the child's file actions and program; returns only on failure.
void exec_child(const ChildImage& image, int report_fd, const sigset_t& mask) {
    auto fail = [&](int error) {
        send_report(report_fd, StartReport::ExecError, error);
        ::_exit(127);
    };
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
    close_other_descriptors(image.keep, report_fd, image.descriptor_limit);
    if (image.working_directory[0] != '\0' && ::chdir(image.working_directory) != 0) fail(errno);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGCHLD, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::execve(image.program, image.argv, image.envp);
    fail(errno);
}

// Writes the decimal digits of `n` at `out`; returns the end.
char* put_decimal(char* out, long n) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Reads up to `size` bytes of a small /proc file; -1 when it cannot be opened.
long read_small(const char* path, char* buffer, long size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, static_cast<std::size_t>(size - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    ::close(fd);
    return total;
}

// Writes head, the decimal `n` and tail (with its terminator) at `out`,
// which must be large enough.
void proc_path(char* out, const char* head, long n, const char* tail) {
    while (*head != '\0')
        *out++ = *head++;
    out = put_decimal(out, n);
    do {
        *out++ = *tail;
    } while (*tail++ != '\0');
}

// The parent of process `pid` by its /proc stat line, or -1.
long parent_of(long pid) {
    char path[48];
    proc_path(path, "/proc/", pid, "/stat");
    char line[512];
    const long n = read_small(path, line, sizeof line - 1);
    if (n <= 0) return -1;
    // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
    long close_paren = -1;
    for (long i = 0; i < n; ++i)
        if (line[i] == ')') close_paren = i;
    long i = close_paren + 2;  // the state letter
    if (close_paren < 0 || i + 2 >= n) return -1;
    i += 2;
    long ppid = 0;
    for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i)
        ppid = ppid * 10 + (line[i] - '0');
    return ppid;
}

// Sends SIGKILL to every child of `self`; returns how many were found, or
// -1 when children cannot be listed (no /proc).
int kill_children(pid_t self) {
    char path[64];
    proc_path(path, "/proc/self/task/", self, "/children");
    char list[4096];
    const long n = read_small(path, list, sizeof list);
    int found = 0;
    if (n >= 0 && n < static_cast<long>(sizeof list)) {
        long pid = 0;
        for (long i = 0; i <= n; ++i) {
            if (i < n && list[i] >= '0' && list[i] <= '9') {
                pid = pid * 10 + (list[i] - '0');
            } else if (pid > 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                ++found;
                pid = 0;
            }
        }
        return found;
    }
    // No children file (or more children than it fits): every process's
    // stat line names its parent.
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    each_numbered_entry(dir, [&](long pid) {
        if (pid > 0 && parent_of(pid) == self) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            ++found;
        }
    });
    ::close(dir);
    return found;
}

void on_child_signal(int) {}

// The supervisor's life: start the child, report its status, and end
// everything below it when the parent asks or is gone.
[[noreturn]] void supervise(const ChildImage& image, int report_fd, int status_fd, int control_fd,
                            const sigset_t& original_mask) {
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);  // nothing but SIGKILL ends us before the sweep
    struct sigaction on_child {};
    on_child.sa_handler = on_child_signal;
    ::sigemptyset(&on_child.sa_mask);
    on_child.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &on_child, nullptr);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        send_report(report_fd, StartReport::SetupError, errno);
        ::_exit(127);
    }
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        send_report(report_fd, StartReport::SetupError, errno);
        ::_exit(127);
    }
    if (child == 0) {
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) ::_exit(127);
        exec_child(image, report_fd, original_mask);
    }
    ::setpgid(child, child);  // also here, so the group exists before the sweep may need it
    send_report(report_fd, StartReport::ChildPid, child);
    // Keep only the status and control pipes: a copy of any other end held
    // here would keep the child's pipes open after the parent closes them.
    int keep[2] = {status_fd < control_fd ? status_fd : control_fd, status_fd < control_fd ? control_fd : status_fd};
    unsigned low = 0;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > low && ::syscall(SYS_close_range, low, static_cast<unsigned>(fd) - 1, 0) != 0)
            for (unsigned f = low; f < static_cast<unsigned>(fd); ++f)
                ::close(static_cast<int>(f));
        low = static_cast<unsigned>(fd) + 1;
    }
    if (::syscall(SYS_close_range, low, ~0U, 0) != 0)
        for (unsigned f = low; f < low + 65536; ++f)
            ::close(static_cast<int>(f));

    bool reported = false;
    auto reap = [&](int options) {
        int status = 0;
        const pid_t r = ::waitpid(-1, &status, options);
        if (r == child && !reported) {
            (void)!::write(status_fd, &status, sizeof status);
            reported = true;
        }
        return r;
    };
    sigset_t waiting = all;
    ::sigdelset(&waiting, SIGCHLD);
    for (;;) {
        while (reap(WNOHANG) > 0) {
        }
        pollfd p{control_fd, POLLIN, 0};
        // SIGCHLD is let through only here, so it can only cut this wait short.
        if (::ppoll(&p, 1, nullptr, &waiting) > 0 && p.revents != 0) break;
    }
    // A byte or the parent's end closing: end the child's group at once,
    // then whatever escaped it, round after round, since every process
    // killed hands its own children to us.
    ::kill(-child, SIGKILL);
    if (!reported) ::kill(child, SIGKILL);
    for (int idle = 0;;) {
        const int killed = kill_children(self);
        const pid_t r = reap(killed > 0 ? 0 : WNOHANG);
        if (r < 0 && errno == ECHILD) break;  // nothing is left below us
        if (r == 0) {
            // Children we cannot see (no /proc), or one reparented between
            // the listing and the wait: look again a few times, then leave.
            if (killed < 0 || ++idle > 200) break;
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::_exit(0);
}

// Starts `image` under a supervisor (see the head of this file). Returns 0
// or the errno of the failure.
int fork_contained(const ChildImage& image, pid_t& pid, pid_t& supervisor, int& status_end, int& control_end) {
    int report[2], status[2], control[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    if (::pipe2(status, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (::pipe2(control, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {report[0], report[1], status[0], status[1]})
            ::close(fd);
        return error;
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    supervisor = ::fork();
    if (supervisor == 0) {
        ::close(report[0]);
        ::close(status[0]);
        ::close(control[1]);
        supervise(image, report[1], status[1], control[0], mask);
    }
    const int fork_error = supervisor < 0 ? errno : 0;
    ::close(report[1]);
    ::close(status[1]);
    ::close(control[0]);
    int error = fork_error;
    pid = -1;
    if (supervisor > 0) {
        // Messages until the supervisor and the child have both closed their
        // ends: the child's pid, and an error when the start failed.
        StartReport r{};
        for (;;) {
            const ssize_t n = ::read(report[0], &r, sizeof r);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof r)) break;
            if (r.kind == StartReport::ChildPid) {
                pid = r.value;
            } else if (error == 0) {
                error = r.value != 0 ? r.value : ECHILD;
            }
        }
        if (error == 0 && pid <= 0) error = ECHILD;
    }
    ::close(report[0]);
    if (error != 0) {
        ::close(control[1]);  // the supervisor ends what it started, then itself
        if (supervisor > 0) {
            while (::waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(status[0]);
        supervisor = -1;
        pid = -1;
        return error;
    }
    status_end = status[0];
    control_end = control[1];
    return 0;
}

int open_process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

}  // namespace

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
    close_all(true);
}

bool ChildProcess::start(const SpawnOptions& options) {
    // Writing to a child that has already exited must fail with EPIPE, not
    // end this process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<FileAction> actions;
    std::vector<int> child_ends;
    bool ok = true;

    close_all(true);
    impl_->failure = SpawnFailure::None;
    impl_->start_error = 0;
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
    std::vector<int> keep;
    for (const std::uint64_t number : options.inherit) {
        // dup2 onto itself clears close-on-exec in the child only.
        if (number <= static_cast<std::uint64_t>(INT32_MAX)) {
            actions.push_back({FileAction::Dup2, static_cast<int>(number), static_cast<int>(number), 0});
            if (number > 2) keep.push_back(static_cast<int>(number));
        }
    }
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int descriptor_limit = open_max > 0 && open_max < (1L << 20) ? static_cast<int>(open_max) : 1 << 20;

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool dropped = child_drops_variable(name, options.env_remove_prefixes);
        for (const auto& change : options.env)
            dropped = dropped || change.first == name;
        if (!dropped) env_strings.emplace_back(entry);
    }
    for (const auto& change : options.env)
        if (change.second) env_strings.push_back(change.first + "=" + *change.second);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string argv0 = options.program.string();
    std::vector<char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(argv0.data());
    // posix_spawn and execve take argv as const-less char* but never write to it.
    for (const auto& a : options.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    if (ok) {
        const ChildImage image{
            options.program.c_str(), argv.data(), envp.data(), options.working_directory.c_str(), actions, keep,
            descriptor_limit};
        pid_t pid = -1;
        const int rc = options.contain ? fork_contained(image, pid, impl_->supervisor, impl_->ended, impl_->control)
                                       : spawn(image, pid);
        ok = rc == 0;
        if (ok) {
            impl_->pid = pid;
            if (!options.contain) impl_->ended = open_process_descriptor(pid);
        }
        if (!ok) {
            impl_->failure = SpawnFailure::Process;
            impl_->start_error = static_cast<std::uint32_t>(rc);
        }
    }
    for (int fd : child_ends)
        ::close(fd);
    // The environment may carry a secret for the child: no copy outlives the start.
    for (auto& entry : env_strings)
        secure_wipe(entry);
    if (!ok) {
        close_fd(impl_->in);
        close_fd(impl_->out);
        close_fd(impl_->err);
    }
    return ok;
}

SpawnFailure ChildProcess::failure() const {
    return impl_->failure;
}
std::uint32_t ChildProcess::start_error() const {
    return impl_->start_error;
}

bool ChildProcess::write_input(const char* data, std::size_t size) {
    if (impl_->in < 0) return false;
    const int fd = impl_->in;
    if (impl_->input_nonblocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        impl_->input_nonblocking = false;
    }
    return write_fully(data, size, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

std::int64_t ChildProcess::write_input_some(const char* data, std::size_t size) {
    if (impl_->in < 0) return -1;
    if (!impl_->input_nonblocking) {
        if (::fcntl(impl_->in, F_SETFL, ::fcntl(impl_->in, F_GETFL) | O_NONBLOCK) != 0) return -1;
        impl_->input_nonblocking = true;
    }
    for (;;) {
        const ssize_t n = ::write(impl_->in, data, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void ChildProcess::close_input() {
    close_fd(impl_->in);
}
void ChildProcess::close_output() {
    close_fd(impl_->out);
}

std::int64_t ChildProcess::read_output(char* buffer, std::size_t size) {
    return read_fd(impl_->out, buffer, size);
}
std::int64_t ChildProcess::read_error(char* buffer, std::size_t size) {
    return read_fd(impl_->err, buffer, size);
}

std::int64_t ChildProcess::output_available() {
    if (impl_->out < 0) return -1;
    pollfd p{impl_->out, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return -1;
    int n = 0;
    if (::ioctl(impl_->out, FIONREAD, &n) < 0) return -1;
    if (n == 0 && (p.revents & (POLLHUP | POLLERR))) return -1;
    return n;
}

namespace {

int poll_timeout(std::uint64_t deadline, bool forever) {
    if (forever) return -1;
    const std::uint64_t now = monotonic_ms();
    if (now >= deadline) return 0;
    return static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
}

}  // namespace

std::optional<int> ChildProcess::wait(std::uint32_t timeout_ms) {
    if (impl_->exit_code) return impl_->exit_code;
    if (impl_->pid <= 0) return std::nullopt;
    const bool forever = timeout_ms == UINT32_MAX;
    const std::uint64_t deadline = monotonic_ms() + timeout_ms;
    if (impl_->supervisor > 0) {
        // The supervisor writes the child's wait status, or closes the pipe
        // having none (it was ended itself, and the child with it).
        for (;;) {
            pollfd p{impl_->ended, POLLIN, 0};
            const int r = ::poll(&p, 1, poll_timeout(deadline, forever));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            int status = 0;
            ssize_t n;
            while ((n = ::read(impl_->ended, &status, sizeof status)) < 0 && errno == EINTR) {
            }
            impl_->exit_code = n == static_cast<ssize_t>(sizeof status) ? exit_code_of(status) : 128 + SIGKILL;
            return impl_->exit_code;
        }
    }
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
        if (r == impl_->pid) {
            impl_->exit_code = exit_code_of(status);
            return impl_->exit_code;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        const int left = poll_timeout(deadline, forever);
        if (left == 0) return std::nullopt;
        if (impl_->ended >= 0) {
            pollfd p{impl_->ended, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            sleep_ms(2);
        }
    }
}

unsigned ChildProcess::wait_any(unsigned interest, std::uint32_t timeout_ms) {
    if ((interest & kChildExited) && impl_->exit_code) return kChildExited;
    pollfd fds[4];
    unsigned events[4];
    nfds_t count = 0;
    auto watch = [&](unsigned event, int fd, short what) {
        if ((interest & event) && fd >= 0) {
            fds[count] = pollfd{fd, what, 0};
            events[count++] = event;
        }
    };
    watch(kChildOutput, impl_->out, POLLIN);
    watch(kChildError, impl_->err, POLLIN);
    watch(kChildInput, impl_->in, POLLOUT);
    const bool exit_watched = (interest & kChildExited) && impl_->pid > 0;
    if (exit_watched) watch(kChildExited, impl_->ended, POLLIN);
    // Without a descriptor for the child's end, the wait goes in short
    // steps with a look at the child between them.
    const bool stepping = exit_watched && impl_->ended < 0;
    const bool forever = timeout_ms == UINT32_MAX;
    const std::uint64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        int left = poll_timeout(deadline, forever);
        if (stepping && (left < 0 || left > 2)) left = 2;
        const int r = ::poll(fds, count, left);
        if (r < 0 && errno != EINTR) return 0;
        unsigned ready = 0;
        for (nfds_t i = 0; r > 0 && i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (events[i] == kChildExited) {
                if (wait(0)) ready |= kChildExited;
            } else {
                ready |= events[i];
            }
        }
        if (stepping && wait(0)) ready |= kChildExited;
        if (ready != 0) return ready;
        if (poll_timeout(deadline, forever) == 0) return 0;
    }
}

std::optional<int> ChildProcess::wait_or_output(std::uint32_t timeout_ms) {
    if (impl_->exit_code) return impl_->exit_code;
    if (impl_->out < 0) return wait(timeout_ms);
    wait_any(kChildOutput | kChildExited, timeout_ms);
    return wait(0);
}

void ChildProcess::close_all(bool end) {
    if (impl_->supervisor > 0) {
        // Closing the control pipe makes the supervisor end the child and
        // everything below it, report, and exit; its status pipe closes
        // then. A supervisor that does not finish in time is ended itself.
        close_fd(impl_->control);
        const std::uint64_t deadline = monotonic_ms() + 5000;
        char sink[64];
        for (;;) {
            pollfd p{impl_->ended, POLLIN, 0};
            const int r = ::poll(&p, 1, poll_timeout(deadline, false));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ::kill(impl_->supervisor, SIGKILL);
                break;
            }
            if (!impl_->exit_code && read_fd(impl_->ended, sink, sizeof(int)) == sizeof(int)) {
                int status = 0;
                std::memcpy(&status, sink, sizeof status);
                impl_->exit_code = exit_code_of(status);
                continue;
            }
            if (read_fd(impl_->ended, sink, sizeof sink) <= 0) break;
        }
        while (::waitpid(impl_->supervisor, nullptr, 0) < 0 && errno == EINTR) {
        }
        impl_->supervisor = -1;
    } else if (impl_->pid > 0 && !impl_->exit_code) {
        if (end) {
            ::kill(impl_->pid, SIGKILL);
            wait(UINT32_MAX);
        } else {
            int status = 0;
            ::waitpid(impl_->pid, &status, WNOHANG);  // reap it if it has just ended
        }
    }
    impl_->pid = -1;
    impl_->exit_code.reset();
    impl_->input_nonblocking = false;
    close_fd(impl_->ended);
    close_fd(impl_->in);
    close_fd(impl_->out);
    close_fd(impl_->err);
}

void ChildProcess::release() {
    close_all(false);
}

void ChildProcess::kill() {
    if (impl_->supervisor > 0) {
        // The supervisor ends the whole tree; the child's status follows.
        close_fd(impl_->control);
        return;
    }
    if (impl_->pid > 0 && !impl_->exit_code) ::kill(impl_->pid, SIGKILL);
}

}  // namespace tarvikapp::platform
