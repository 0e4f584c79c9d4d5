// The in-process search gives no hits from a private key, whether its name
// or its opening says what it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "broker/workspace/inprocess_search.h"
#include "tests/support/fake_host.h"
#include "tests/support/requests.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

TEST(InProcessSearchKeys, HitsInKeysAreDropped) {
    const std::string key = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0needle\n-----END RSA PRIVATE KEY-----\n";
    FakeHost files;
    files.add_file(memory_path("w/id_rsa"), "needle\n");
    files.add_file(memory_path("w/id_rsa.pub"), "ssh-rsa AAAA needle\n");
    files.add_file(memory_path("w/.pgpass"), "db:5432:*:u:needle\n");
    files.add_file(memory_path("w/backup.bin"), key);
    files.add_file(memory_path("w/signing.asc"), "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nneedle\n");
    files.add_file(memory_path("w/public.asc"), "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nneedle\n");
    files.add_file(memory_path("w/notes.txt"), "a needle\n");
    files.add_file(memory_path("w/long.txt"), std::string(5000, 'x') + "\n" + key);
    WorkspaceContext context;
    context.scope = {memory_path_text("w")};
    context.host = &files;
    WorkspaceSearchRequest request = search_request("needle");
    request.max_results = 100;
    const JsonValue r = search_in_process(context, request);
    ASSERT_TRUE(r.get("ok").as_bool(false)) << dump(r);
    std::set<std::string> found;
    for (const auto& hit : r.get("hits").elements())
        found.insert(std::filesystem::path(hit.get("path").as_string()).filename().string());
    EXPECT_EQ(found, (std::set<std::string>{"id_rsa.pub", "public.asc", "notes.txt", "long.txt"})) << dump(r);
}
