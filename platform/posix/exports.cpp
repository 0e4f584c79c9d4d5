// Export table of an ELF executable, read from the file and loaded with the
// dynamic loader.
//
// The loader refuses to dlopen a position-independent executable (it is
// marked DF_1_PIE in DT_FLAGS_1). Apart from that flag such an executable
// is an ordinary shared object, so we load a private copy with the flag
// cleared. The copy is unlinked as soon as it is mapped.
#include "tarvik/platform/exports.h"
#include "tarvik/platform/image_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvikapp::platform {

namespace {

// A bounds-checked view of the file as a 64-bit little-endian ELF image.
class ElfFile {
public:
    // Keeps a reference, not a copy: the string must outlive this view and must not be resized
    // while pointers from it are in use. Writes through table() change the string itself.
    explicit ElfFile(std::string& bytes) : bytes_(bytes) {}

    // Must succeed before header() is used, since header() does no size check of its own.
    bool valid(std::string* error) const {
        if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) {
            set_image_error(error, "not an ELF file");
            return false;
        }
        const auto* h = header();
        if (h->e_ident[EI_CLASS] != ELFCLASS64 || h->e_ident[EI_DATA] != ELFDATA2LSB) {
            set_image_error(error, "not a 64-bit little-endian ELF file");
            return false;
        }
        if (h->e_type != ET_DYN && h->e_type != ET_EXEC) {
            set_image_error(error, "not an ELF executable");
            return false;
        }
        return true;
    }

    const Elf64_Ehdr* header() const { return reinterpret_cast<const Elf64_Ehdr*>(bytes_.data()); }

    // Pointer to `count` records of type T at `offset`, or null when out of bounds.
    template <typename T>
    T* table(std::uint64_t offset, std::uint64_t count, std::uint64_t entsize = sizeof(T)) const {
        // The file's own record size must equal the struct's, because callers index the result as
        // a plain array. A misaligned offset is refused too.
        if (entsize != sizeof(T) || offset > bytes_.size() || offset % alignof(T) != 0) return nullptr;
        // Dividing the remaining bytes avoids the overflow that count * sizeof(T) could have. With
        // 24-byte symbols, a 100-byte file and offset 40, 60 bytes remain, so two records fit and
        // a count of 3 gives null.
        if (count > (bytes_.size() - offset) / sizeof(T)) return nullptr;
        return reinterpret_cast<T*>(bytes_.data() + offset);
    }

    // The zero-terminated string at `offset` inside the string table
    // [base, base + size), or null when it does not end inside it.
    const char* string_at(std::uint64_t base, std::uint64_t size, std::uint64_t offset) const {
        // The order matters: base is checked first so that the subtraction cannot wrap, and offset
        // < size keeps the search length below at one or more.
        if (base > bytes_.size() || size > bytes_.size() - base || offset >= size) return nullptr;
        const char* s = bytes_.data() + base + offset;
        return std::memchr(s, '\0', size - offset) ? s : nullptr;
    }

private:
    std::string& bytes_;
};

}  // namespace

// Walks the section table to the first dynamic symbol table and takes names from the string table
// it links to. An empty result is not a failure by itself: a readable table without matching
// functions also gives one, with *error cleared.
std::vector<std::string> exported_names(const std::filesystem::path& program, std::string* error) {
    std::vector<std::string> names;
    std::string bytes;
    if (!read_image_file(program, bytes, error)) return names;
    const ElfFile elf(bytes);
    if (!elf.valid(error)) return names;
    const Elf64_Ehdr* h = elf.header();
    const auto* sections = elf.table<const Elf64_Shdr>(h->e_shoff, h->e_shnum, h->e_shentsize);
    if (sections == nullptr) {
        set_image_error(error, "bad section table");
        return names;
    }
    for (unsigned i = 0; i < h->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        if (s.sh_type != SHT_DYNSYM) continue;
        // sh_link is an index taken from the file, so it is checked before it selects the string
        // table. Leaving the loop here ends in the same error as having no symbol table.
        if (s.sh_link >= h->e_shnum || s.sh_entsize != sizeof(Elf64_Sym)) break;
        const Elf64_Shdr& strtab = sections[s.sh_link];
        const auto* syms = elf.table<const Elf64_Sym>(s.sh_offset, s.sh_size / sizeof(Elf64_Sym));
        if (syms == nullptr) break;
        for (std::uint64_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
            const Elf64_Sym& sym = syms[k];
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // An undefined section index marks a function this program imports from elsewhere, not
            // one it offers.
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
            if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
            // Hidden, internal and protected symbols are left out, even when their binding is
            // global or weak.
            if (ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) continue;
            const char* name = elf.string_at(strtab.sh_offset, strtab.sh_size, sym.st_name);
            // A name that runs outside the string table is skipped, and the remaining symbols are
            // still listed.
            if (name != nullptr && *name != '\0') names.emplace_back(name);
        }
        if (error) error->clear();
        return names;
    }
    set_image_error(error, "no dynamic symbol table");
    return names;
}

struct LoadedExecutable::Impl {
    void* handle = nullptr;
    // Identifies the loaded module, so function() can tell its own symbols from those of its
    // dependencies. Valid only while handle is open.
    link_map* map = nullptr;
};

LoadedExecutable::LoadedExecutable() : impl_(std::make_unique<Impl>()) {}

// Closing the handle can unmap the module, so addresses obtained from function() must not be used
// after this object is gone.
LoadedExecutable::~LoadedExecutable() {
    if (impl_->handle) ::dlclose(impl_->handle);
}

// Patches the image in memory, writes it to a temporary file and loads that; the program file
// itself is not changed. The members are set only at the very end, so a failed load leaves the
// object empty and load can be tried again.
bool LoadedExecutable::load(const std::filesystem::path& program, std::string* error) {
    if (impl_->handle) {
        set_image_error(error, "already loaded");
        return false;
    }
    std::string bytes;
    if (!read_image_file(program, bytes, error)) return false;
    const ElfFile elf(bytes);
    if (!elf.valid(error)) return false;
    const Elf64_Ehdr* h = elf.header();
    const auto* segments = elf.table<const Elf64_Phdr>(h->e_phoff, h->e_phnum, h->e_phentsize);
    if (segments == nullptr) {
        set_image_error(error, "bad program header table");
        return false;
    }
    for (unsigned i = 0; i < h->e_phnum; ++i) {
        if (segments[i].p_type != PT_DYNAMIC) continue;
        // The element type is not const here, unlike the other tables: the flag is cleared
        // directly in bytes, which is what gets written to the copy.
        auto* dyn = elf.table<Elf64_Dyn>(segments[i].p_offset, segments[i].p_filesz / sizeof(Elf64_Dyn));
        if (dyn == nullptr) {
            set_image_error(error, "bad dynamic section");
            return false;
        }
        // The list normally ends at DT_NULL; the count taken from the segment size stops the walk
        // when that entry is absent.
        for (std::uint64_t k = 0; k < segments[i].p_filesz / sizeof(Elf64_Dyn) && dyn[k].d_tag != DT_NULL; ++k) {
            // Clears one bit and keeps the other flags: 0x08000001 (DF_1_PIE and DF_1_NOW) becomes
            // 0x00000001.
            if (dyn[k].d_tag == DT_FLAGS_1) dyn[k].d_un.d_val &= ~static_cast<Elf64_Xword>(DF_1_PIE);
        }
    }

    std::string copy = (std::filesystem::temp_directory_path() / "tarvik-exports-XXXXXX").string();
    // mkstemp replaces the X characters in place, so from here on copy holds the real file name.
    const int fd = ::mkstemp(copy.data());
    if (fd < 0) {
        set_image_error(error, std::string("cannot create a temporary copy: ") + std::strerror(errno));
        return false;
    }
    bool written = ::fchmod(fd, 0700) == 0;
    // write may take only part of the data, so done moves on by what was accepted and the next
    // round sends the rest. A signal before any byte was written just repeats the call.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was held back until now, so its result counts as well.
    if (::close(fd) != 0) written = false;
    if (!written) {
        ::unlink(copy.c_str());
        set_image_error(error, "cannot write the temporary copy");
        return false;
    }
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call. RTLD_LOCAL keeps the
    // module's symbols from resolving references in libraries loaded afterwards.
    void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Fetched once and kept, because dlerror clears its message when read.
    const char* why = handle ? nullptr : ::dlerror();
    ::unlink(copy.c_str());
    if (handle == nullptr) {
        set_image_error(error, std::string("dlopen failed: ") + (why ? why : "unknown error"));
        return false;
    }
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        ::dlclose(handle);
        set_image_error(error, "no link map for the loaded copy");
        return false;
    }
    impl_->handle = handle;
    impl_->map = map;
    if (error) error->clear();
    return true;
}

// Null before a successful load, for an unknown name, and for a name that only a dependency
// defines.
void* LoadedExecutable::function(const char* name) const {
    if (impl_->handle == nullptr) return nullptr;
    // dlsym also searches the module's dependencies; keep only what the
    // module defines itself.
    void* address = ::dlsym(impl_->handle, name);
    if (address == nullptr) return nullptr;
    Dl_info info{};
    void* owner = nullptr;
    // dladdr1 reports which module contains the address. A libc function found through the
    // dependencies has another link map and is refused.
    if (::dladdr1(address, &info, &owner, RTLD_DL_LINKMAP) == 0 || owner != impl_->map) return nullptr;
    return address;
}

}  // namespace tarvikapp::platform
