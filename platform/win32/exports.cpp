// Export table of a PE executable: read from the file's export directory,
// and loaded with LoadLibraryExW, which maps an .exe like a DLL (relocated,
// imports bound, entry point not run) so GetProcAddress works on it.
//
// Wine (8) maps an .exe loaded this way but finishes only DLLs: when the
// preferred base is taken (by the calling .exe, which has the same default)
// the image lands elsewhere without its base relocations applied, and its
// import address table keeps its references to names. So after loading we
// check both against the file and do what the loader left undone, the way
// the loader does it. On Windows both checks find the work done already.
#include "tarvik/platform/exports.h"
#include "tarvik/platform/image_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvikapp::platform {

namespace {

// Bounds-checked reads from the file image, addressed by file offset or by
// relative virtual address through the section table.
class PeFile {
public:
    explicit PeFile(const std::string& bytes) : bytes_(bytes) {}

    template <typename T>
    const T* at_offset(std::uint64_t offset, std::uint64_t count = 1) const {
        if (offset > bytes_.size() || count > (bytes_.size() - offset) / sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    bool open(std::string* error) {
        const auto* dos = at_offset<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) {
            set_image_error(error, "not a PE file");
            return false;
        }
        nt_ = at_offset<IMAGE_NT_HEADERS64>(static_cast<std::uint64_t>(dos->e_lfanew));
        if (nt_ == nullptr || nt_->Signature != IMAGE_NT_SIGNATURE ||
            nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            set_image_error(error, "not a 64-bit PE file");
            return false;
        }
        const std::uint64_t first_section = static_cast<std::uint64_t>(dos->e_lfanew) +
                                            offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                            nt_->FileHeader.SizeOfOptionalHeader;
        sections_ = at_offset<IMAGE_SECTION_HEADER>(first_section, nt_->FileHeader.NumberOfSections);
        if (sections_ == nullptr) {
            set_image_error(error, "bad section table");
            return false;
        }
        return true;
    }

    const IMAGE_NT_HEADERS64* nt() const { return nt_; }

    const IMAGE_DATA_DIRECTORY* directory(unsigned index) const {
        if (index >= nt_->OptionalHeader.NumberOfRvaAndSizes) return nullptr;
        return &nt_->OptionalHeader.DataDirectory[index];
    }

    // File offset of `rva`, when `size` bytes from there lie in one section's raw data.
    bool rva_to_offset(std::uint64_t rva, std::uint64_t size, std::uint64_t& offset) const {
        for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections_[i];
            if (rva < s.VirtualAddress || rva - s.VirtualAddress >= s.SizeOfRawData) continue;
            const std::uint64_t within = rva - s.VirtualAddress;
            if (size > s.SizeOfRawData - within) return false;
            offset = s.PointerToRawData + within;
            return offset <= bytes_.size() && size <= bytes_.size() - offset;
        }
        return false;
    }

    template <typename T>
    const T* at_rva(std::uint64_t rva, std::uint64_t count = 1) const {
        std::uint64_t offset = 0;
        if (count > bytes_.size() / sizeof(T) || !rva_to_offset(rva, count * sizeof(T), offset)) return nullptr;
        return at_offset<T>(offset, count);
    }

    // The zero-terminated name at `rva`, or null when it runs off its section.
    const char* name_at(std::uint64_t rva) const {
        std::uint64_t offset = 0;
        if (!rva_to_offset(rva, 1, offset)) return nullptr;
        for (std::uint64_t end = offset; end < bytes_.size(); ++end) {
            if (bytes_[end] == '\0') {
                std::uint64_t check = 0;
                return rva_to_offset(rva, end - offset + 1, check) ? bytes_.data() + offset : nullptr;
            }
        }
        return nullptr;
    }

private:
    const std::string& bytes_;
    const IMAGE_NT_HEADERS64* nt_ = nullptr;
    const IMAGE_SECTION_HEADER* sections_ = nullptr;
};

// Applies the base relocations of `module` (mapped from `file`) unless the
// loader did. The first 64-bit fixup tells: it holds either the file's
// value moved by the load distance (relocated) or the file's value itself.
bool relocate_if_needed(HMODULE module, const PeFile& file, std::string* error) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const ULONGLONG delta = reinterpret_cast<ULONGLONG>(module) - file.nt()->OptionalHeader.ImageBase;
    if (delta == 0) return true;
    const IMAGE_DATA_DIRECTORY* dir = file.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    if (dir == nullptr || dir->VirtualAddress == 0 || dir->Size == 0) return true;
    const auto* table = file.at_rva<unsigned char>(dir->VirtualAddress, dir->Size);
    if (table == nullptr) {
        set_image_error(error, "bad relocation table");
        return false;
    }
    bool checked = false;
    for (DWORD at = 0; at + sizeof(IMAGE_BASE_RELOCATION) <= dir->Size;) {
        IMAGE_BASE_RELOCATION block;
        std::memcpy(&block, table + at, sizeof block);
        if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > dir->Size - at) {
            set_image_error(error, "bad relocation block");
            return false;
        }
        const std::size_t count = (block.SizeOfBlock - sizeof block) / sizeof(WORD);
        const unsigned char* entries = table + at + sizeof block;
        at += block.SizeOfBlock;
        std::size_t end = 0;  // bytes of the page range this block patches
        for (std::size_t k = 0; k < count; ++k) {
            WORD e;
            std::memcpy(&e, entries + k * sizeof e, sizeof e);
            if ((e >> 12) == IMAGE_REL_BASED_ABSOLUTE) continue;
            if ((e >> 12) != IMAGE_REL_BASED_DIR64) {
                set_image_error(error, "unsupported relocation type");
                return false;
            }
            end = std::max<std::size_t>(end, (e & 0xFFF) + sizeof(ULONGLONG));
        }
        if (end == 0) continue;
        if (!checked) {
            // Decide once, on the first fixup of the image.
            WORD e = 0;
            for (std::size_t k = 0; k < count; ++k) {
                std::memcpy(&e, entries + k * sizeof e, sizeof e);
                if ((e >> 12) == IMAGE_REL_BASED_DIR64) break;
            }
            const DWORD rva = block.VirtualAddress + (e & 0xFFF);
            const auto* stored = file.at_rva<unsigned char>(rva, sizeof(ULONGLONG));
            if (stored == nullptr) {
                set_image_error(error, "relocation outside the file");
                return false;
            }
            ULONGLONG on_disk, in_memory;
            std::memcpy(&on_disk, stored, sizeof on_disk);
            std::memcpy(&in_memory, base + rva, sizeof in_memory);
            if (in_memory == on_disk + delta) return true;
            if (in_memory != on_disk) {
                set_image_error(error, "image neither relocated nor as in the file");
                return false;
            }
            checked = true;
        }
        unsigned char* page = base + block.VirtualAddress;
        DWORD old = 0;
        if (!::VirtualProtect(page, end, PAGE_READWRITE, &old)) {
            set_image_error(error, "cannot write relocated page");
            return false;
        }
        for (std::size_t k = 0; k < count; ++k) {
            WORD e;
            std::memcpy(&e, entries + k * sizeof e, sizeof e);
            if ((e >> 12) != IMAGE_REL_BASED_DIR64) continue;
            ULONGLONG value;
            std::memcpy(&value, page + (e & 0xFFF), sizeof value);
            value += delta;
            std::memcpy(page + (e & 0xFFF), &value, sizeof value);
        }
        ::VirtualProtect(page, end, old, &old);
    }
    return true;
}

// Binds the import address table entries of the mapped image `module` that
// still hold the same name reference as the import lookup table.
bool bind_unbound_imports(HMODULE module, std::vector<HMODULE>& dependencies, std::string* error) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return true;
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return true;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        // Without the lookup table the names are gone once bound: nothing to compare with.
        if (d->OriginalFirstThunk == 0) continue;
        const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk);
        auto* iat = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
        const char* dll = reinterpret_cast<const char*>(base + d->Name);
        HMODULE dependency = nullptr;
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++iat) {
            if (iat->u1.Function != lookup->u1.AddressOfData) continue;
            if (dependency == nullptr) {
                dependency = ::LoadLibraryA(dll);
                if (dependency == nullptr) {
                    set_image_error(error, std::string("cannot load ") + dll);
                    return false;
                }
                dependencies.push_back(dependency);
            }
            const char* name =
                IMAGE_SNAP_BY_ORDINAL64(lookup->u1.Ordinal)
                    ? reinterpret_cast<const char*>(static_cast<ULONG_PTR>(IMAGE_ORDINAL64(lookup->u1.Ordinal)))
                    : reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData)->Name;
            const FARPROC target = ::GetProcAddress(dependency, name);
            if (target == nullptr) {
                set_image_error(error, std::string("unresolved import from ") + dll);
                return false;
            }
            DWORD old = 0;
            if (!::VirtualProtect(&iat->u1.Function, sizeof iat->u1.Function, PAGE_READWRITE, &old)) {
                set_image_error(error, "cannot write the import address table");
                return false;
            }
            iat->u1.Function = reinterpret_cast<ULONGLONG>(target);
            ::VirtualProtect(&iat->u1.Function, sizeof iat->u1.Function, old, &old);
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> exported_names(const std::filesystem::path& program, std::string* error) {
    std::vector<std::string> names;
    std::string bytes;
    if (!read_image_file(program, bytes, error)) return names;
    PeFile pe(bytes);
    if (!pe.open(error)) return names;
    const IMAGE_DATA_DIRECTORY* dir = pe.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (dir == nullptr || dir->VirtualAddress == 0 || dir->Size == 0) {
        set_image_error(error, "no export directory");
        return names;
    }
    const auto* exports = pe.at_rva<IMAGE_EXPORT_DIRECTORY>(dir->VirtualAddress);
    const auto* name_rvas = exports ? pe.at_rva<DWORD>(exports->AddressOfNames, exports->NumberOfNames) : nullptr;
    if (name_rvas == nullptr) {
        set_image_error(error, "bad export directory");
        return names;
    }
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = pe.name_at(name_rvas[i]);
        if (name == nullptr) {
            set_image_error(error, "bad export name");
            return {};
        }
        names.emplace_back(name);
    }
    if (error) error->clear();
    return names;
}

struct LoadedExecutable::Impl {
    HMODULE module = nullptr;
    std::vector<HMODULE> dependencies;  // loaded while binding imports

    void release() {
        if (module) ::FreeLibrary(module);
        module = nullptr;
        for (HMODULE d : dependencies)
            ::FreeLibrary(d);
        dependencies.clear();
    }
};

LoadedExecutable::LoadedExecutable() : impl_(std::make_unique<Impl>()) {}

LoadedExecutable::~LoadedExecutable() {
    impl_->release();
}

bool LoadedExecutable::load(const std::filesystem::path& program, std::string* error) {
    if (impl_->module) {
        set_image_error(error, "already loaded");
        return false;
    }
    std::string bytes;
    if (!read_image_file(program, bytes, error)) return false;
    PeFile file(bytes);
    if (!file.open(error)) return false;
    // The full path is given, so no search order applies.
    HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        set_image_error(error, "LoadLibraryExW failed with error " + std::to_string(::GetLastError()));
        return false;
    }
    impl_->module = module;
    if (!relocate_if_needed(module, file, error) || !bind_unbound_imports(module, impl_->dependencies, error)) {
        impl_->release();
        return false;
    }
    if (error) error->clear();
    return true;
}

void* LoadedExecutable::function(const char* name) const {
    if (impl_->module == nullptr) return nullptr;
    // GetProcAddress looks only at this module's own export table.
    return reinterpret_cast<void*>(::GetProcAddress(impl_->module, name));
}

}  // namespace tarvikapp::platform
