// Export table of a PE executable: read from the file's export directory,
// and loaded with LoadLibraryExW, which maps an .exe like a DLL (imports
// resolved, relocated, entry point not run) so GetProcAddress works on it.
#include "tarvik/platform/exports.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvikapp::platform {

namespace {

void set_error(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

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
            set_error(error, "not a PE file");
            return false;
        }
        nt_ = at_offset<IMAGE_NT_HEADERS64>(static_cast<std::uint64_t>(dos->e_lfanew));
        if (nt_ == nullptr || nt_->Signature != IMAGE_NT_SIGNATURE ||
            nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            set_error(error, "not a 64-bit PE file");
            return false;
        }
        const std::uint64_t first_section = static_cast<std::uint64_t>(dos->e_lfanew) +
                                            offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                            nt_->FileHeader.SizeOfOptionalHeader;
        sections_ = at_offset<IMAGE_SECTION_HEADER>(first_section, nt_->FileHeader.NumberOfSections);
        if (sections_ == nullptr) {
            set_error(error, "bad section table");
            return false;
        }
        return true;
    }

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

}  // namespace

std::vector<std::string> exported_names(const std::filesystem::path& program, std::string* error) {
    std::vector<std::string> names;
    std::ifstream in(program, std::ios::binary);
    if (!in) {
        set_error(error, "cannot open " + program.string());
        return names;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PeFile pe(bytes);
    if (!pe.open(error)) return names;
    const IMAGE_DATA_DIRECTORY* dir = pe.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (dir == nullptr || dir->VirtualAddress == 0 || dir->Size == 0) {
        set_error(error, "no export directory");
        return names;
    }
    const auto* exports = pe.at_rva<IMAGE_EXPORT_DIRECTORY>(dir->VirtualAddress);
    const auto* name_rvas = exports ? pe.at_rva<DWORD>(exports->AddressOfNames, exports->NumberOfNames) : nullptr;
    if (name_rvas == nullptr) {
        set_error(error, "bad export directory");
        return names;
    }
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = pe.name_at(name_rvas[i]);
        if (name == nullptr) {
            set_error(error, "bad export name");
            return {};
        }
        names.emplace_back(name);
    }
    if (error) error->clear();
    return names;
}

struct LoadedExecutable::Impl {
    HMODULE module = nullptr;
};

LoadedExecutable::LoadedExecutable() : impl_(std::make_unique<Impl>()) {}

LoadedExecutable::~LoadedExecutable() {
    if (impl_->module) ::FreeLibrary(impl_->module);
}

bool LoadedExecutable::load(const std::filesystem::path& program, std::string* error) {
    if (impl_->module) {
        set_error(error, "already loaded");
        return false;
    }
    // The full path is given, so no search order applies.
    HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        set_error(error, "LoadLibraryExW failed with error " + std::to_string(::GetLastError()));
        return false;
    }
    impl_->module = module;
    if (error) error->clear();
    return true;
}

void* LoadedExecutable::function(const char* name) const {
    if (impl_->module == nullptr) return nullptr;
    // GetProcAddress looks only at this module's own export table.
    return reinterpret_cast<void*>(::GetProcAddress(impl_->module, name));
}

}  // namespace tarvikapp::platform
