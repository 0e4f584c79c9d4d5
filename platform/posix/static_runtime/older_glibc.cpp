// Linked into the shipped Linux programs only, which carry their own copy of
// the C++ runtime and of libgcc. Those copies were built against the build
// machine's C library and call two of its newest functions; each call is
// redirected here (the linker's --wrap) to an equivalent built from older
// functions, so that the programs start on every C library since 2.34 and
// not only on the build machine's.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Lookup {
    std::uintptr_t address;
    dl_find_object* result;
    bool found;
};

int find_in_object(dl_phdr_info* info, std::size_t, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    bool holds = false;
    const void* eh_frame = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            const std::uintptr_t to = from + segment.p_memsz;
            if (from < start) start = from;
            if (to > end) end = to;
            if (lookup->address >= from && lookup->address < to) holds = true;
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            eh_frame = reinterpret_cast<const void*>(from);
        }
    }
    if (!holds) return 0;
    lookup->result->dlfo_flags = 0;
    lookup->result->dlfo_map_start = reinterpret_cast<void*>(start);
    lookup->result->dlfo_map_end = reinterpret_cast<void*>(end);
    lookup->result->dlfo_link_map = nullptr;
    lookup->result->dlfo_eh_frame = const_cast<void*>(eh_frame);
    lookup->found = true;
    return 1;
}

}  // namespace

extern "C" {

// The unwinder asks which loaded object holds a code address and where that
// object's unwind table is: the walk over the program headers that it made
// itself before the C library offered the lookup.
int __wrap__dl_find_object(void* address, dl_find_object* result) {
    Lookup lookup{reinterpret_cast<std::uintptr_t>(address), result, false};
    dl_iterate_phdr(find_in_object, &lookup);
    return lookup.found ? 0 : -1;
}

// std::random_device's source of random words, from the kernel directly
// (or its device file on kernels without the call). Without either there is
// no randomness to give, and a made-up word would be worse than stopping.
std::uint32_t __wrap_arc4random() {
    std::uint32_t word = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&word);
    std::size_t have = 0;
    while (have < sizeof word) {
        const ssize_t got = getrandom(bytes + have, sizeof word - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == ENOSYS) {
            const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            while (fd >= 0 && have < sizeof word) {
                const ssize_t n = read(fd, bytes + have, sizeof word - have);
                if (n > 0)
                    have += static_cast<std::size_t>(n);
                else if (n == 0 || errno != EINTR)
                    break;
            }
            if (fd >= 0) close(fd);
            if (have < sizeof word) std::abort();
        } else if (got < 0 && errno != EINTR) {
            std::abort();
        }
    }
    return word;
}

}  // extern "C"
