// tarvik-broker offers the Argon2 library's public API from its own export
// table. These tests look at the built executable from the outside, the way
// the desktop application does: read the table, load the program as a
// library, call the functions it exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarvik/platform/exports.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;

namespace {

// The public functions of argon2.h.
const char* const kArgon2Api[] = {
    "argon2_ctx",         "argon2_hash",          "argon2_verify",        "argon2_verify_ctx",
    "argon2d_ctx",        "argon2d_hash_encoded", "argon2d_hash_raw",     "argon2d_verify",
    "argon2d_verify_ctx", "argon2i_ctx",          "argon2i_hash_encoded", "argon2i_hash_raw",
    "argon2i_verify",     "argon2i_verify_ctx",   "argon2id_ctx",         "argon2id_hash_encoded",
    "argon2id_hash_raw",  "argon2id_verify",      "argon2id_verify_ctx",  "argon2_error_message",
    "argon2_encodedlen",  "argon2_type2string",
};

// Internal helpers of the library that must not leak into the table.
const char* const kArgon2Internals[] = {"blake2b", "fill_segment", "argon2_thread_create", "initialize"};

// The C signatures, as argon2.h declares them (argon2_type is an int enum).
using HashFn = int (*)(std::uint32_t t_cost, std::uint32_t m_cost, std::uint32_t parallelism, const void* pwd,
                       std::size_t pwdlen, const void* salt, std::size_t saltlen, void* hash, std::size_t hashlen,
                       char* encoded, std::size_t encodedlen, int type, std::uint32_t version);
using VerifyFn = int (*)(const char* encoded, const void* pwd, std::size_t pwdlen, int type);
using ErrorMessageFn = const char* (*)(int error_code);

constexpr int kArgon2d = 0, kArgon2i = 1, kArgon2id = 2;
constexpr int kArgon2VerifyMismatch = -35;

std::string hex(const unsigned char* p, std::size_t n) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

}  // namespace

TEST(Argon2Exports, TableOffersThePublicApiAndNoInternals) {
    std::string error;
    const std::vector<std::string> names =
        platform::exported_names(tarvikapp::testing::built_program("tarvik-broker"), &error);
    ASSERT_FALSE(names.empty()) << error;
    auto exported = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    for (const char* name : kArgon2Api)
        EXPECT_TRUE(exported(name)) << name;
    for (const char* name : kArgon2Internals)
        EXPECT_FALSE(exported(name)) << name;
}

TEST(Argon2Exports, ExportedFunctionsHashAndVerifyPublishedVectors) {
    platform::LoadedExecutable broker;
    std::string error;
    ASSERT_TRUE(broker.load(tarvikapp::testing::built_program("tarvik-broker"), &error)) << error;
    const auto hash_fn = reinterpret_cast<HashFn>(broker.function("argon2_hash"));
    const auto verify_fn = reinterpret_cast<VerifyFn>(broker.function("argon2_verify"));
    const auto message_fn = reinterpret_cast<ErrorMessageFn>(broker.function("argon2_error_message"));
    ASSERT_NE(hash_fn, nullptr);
    ASSERT_NE(verify_fn, nullptr);
    ASSERT_NE(message_fn, nullptr);
    // Only the module's own table counts: a name it does not export is not found.
    EXPECT_EQ(broker.function("blake2b"), nullptr);
    EXPECT_EQ(broker.function("malloc"), nullptr);

    // The library's published vectors: "password", "somesalt", t=2,
    // m=64 MiB, one lane, 32-byte tag.
    struct Vector {
        int type;
        std::uint32_t version;
        const char* tag;
        const char* encoded;
    };
    const Vector vectors[] = {
        {kArgon2i, 0x13, "c1628832147d9720c5bd1cfd61367078729f6dfb6f8fea9ff98158e0d7816ed0",
         "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$wWKIMhR9lyDFvRz9YTZweHKfbftvj+qf+YFY4NeBbtA"},
        {kArgon2id, 0x13, "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7",
         "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc"},
        {kArgon2i, 0x10, "f6c4db4a54e2a370627aff3db6176b94a2a209a62c8e36152711802f7b30c694",
         "$argon2i$v=16$m=65536,t=2,p=1$c29tZXNhbHQ$9sTbSlTio3Biev89thdrlKKiCaYsjjYVJxGAL3swxpQ"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.encoded);
        unsigned char tag[32] = {};
        char encoded[128] = {};
        ASSERT_EQ(hash_fn(2, 1u << 16, 1, "password", 8, "somesalt", 8, tag, sizeof tag, encoded, sizeof encoded,
                          v.type, v.version),
                  0);
        EXPECT_EQ(hex(tag, sizeof tag), v.tag);
        EXPECT_STREQ(encoded, v.encoded);
    }
    // Verification reads the parameters back from the encoded form.
    EXPECT_EQ(verify_fn(vectors[1].encoded, "password", 8, kArgon2id), 0);
    EXPECT_EQ(verify_fn(vectors[1].encoded, "passwore", 8, kArgon2id), kArgon2VerifyMismatch);
    // Errors come back as codes with the library's texts.
    unsigned char tag[32];
    EXPECT_EQ(hash_fn(2, 1u << 16, 1, "password", 8, "short", 5, tag, sizeof tag, nullptr, 0, kArgon2d, 0x13), -6);
    EXPECT_STREQ(message_fn(-6), "Salt is too short");
    EXPECT_STREQ(message_fn(kArgon2VerifyMismatch), "The password does not match the supplied hash");
}
