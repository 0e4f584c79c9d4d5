// Version resource and manifest through the loader's own readers:
// GetFileVersionInfoW/VerQueryValueW for the version block, and the module
// mapped as a resource-only data file for RT_MANIFEST, so the program's
// code is never mapped for execution.
#include "tarvik/platform/version_resource.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "wide.h"

namespace tarvikapp::platform {

namespace {

void fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

std::string four_part(DWORD ms, DWORD ls) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(ms)),
                  static_cast<unsigned long>(LOWORD(ms)), static_cast<unsigned long>(HIWORD(ls)),
                  static_cast<unsigned long>(LOWORD(ls)));
    return buf;
}

const wchar_t* const kStringNames[] = {L"Comments",     L"CompanyName",    L"FileDescription", L"FileVersion",
                                       L"InternalName", L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename",
                                       L"PrivateBuild", L"ProductName",    L"ProductVersion",  L"SpecialBuild"};

// Fills the versions and strings of out. The pointers VerQueryValueW hands back point into block,
// so everything kept is copied out before it goes. A failure at the translation step leaves the
// two version numbers already set.
bool read_version_block(const std::wstring& path, VersionResource& out, std::string* error) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        fail(error, "no version resource (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        fail(error, "version resource unreadable");
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // The root query returns the fixed part; its size and signature are checked before any field
    // is read.
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) || fixed == nullptr ||
        fixed_size < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        fail(error, "version resource has no fixed part");
        return false;
    }
    out.file_version = four_part(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    out.product_version = four_part(fixed->dwProductVersionMS, fixed->dwProductVersionLS);

    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT translations_size = 0;
    // String tables are keyed by language and code page, so a pair is needed before any string can
    // be looked up. Only the first pair listed is used.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &translations_size) ||
        translations == nullptr || translations_size < sizeof(Translation)) {
        fail(error, "version resource lists no translation");
        return false;
    }
    wchar_t prefix[64];
    // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\, to which each name is
    // appended.
    std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].code_page);
    for (const wchar_t* name : kStringNames) {
        const std::wstring query = std::wstring(prefix) + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        // A string the program does not define gets no entry in the map, and is not a failure.
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) &&
            value != nullptr) {
            std::wstring text(value, length);
            // The reported length can count the terminator, which must not become part of the
            // text.
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            out.strings[from_wide(name)] = from_wide(text);
        }
    }
    return true;
}

bool read_manifest(const std::wstring& path, VersionResource& out, std::string* error) {
    // Mapped as data, the module runs no entry point and loads none of its dependencies.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        fail(error, "cannot load as a resource module (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    bool ok = false;
    // Resource ID 1 is where an executable keeps its own manifest; one stored under another ID is
    // not found.
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */)) {
        const DWORD size = SizeofResource(module, found);
        HGLOBAL loaded = LoadResource(module, found);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (data != nullptr) {
            // The bytes have no terminator to rely on, so the resource size sets the length. They
            // lie in the mapped module and must be copied before FreeLibrary.
            out.manifest.assign(static_cast<const char*>(data), size);
            ok = true;
        }
    }
    FreeLibrary(module);
    if (!ok) fail(error, "no application manifest");
    return ok;
}

}  // namespace

bool executables_carry_version_resources() {
    return true;
}

bool read_version_resource(const std::filesystem::path& program, VersionResource& out, std::string* error) {
    // Cleared first, so nothing from an earlier program remains in a reused object.
    out = VersionResource{};
    const std::wstring path = program.wstring();
    // The manifest is read only once the version block succeeded, so error describes the first
    // failure. When only the manifest is missing, the result is false but out keeps the version
    // data.
    return read_version_block(path, out, error) && read_manifest(path, out, error);
}

}  // namespace tarvikapp::platform
