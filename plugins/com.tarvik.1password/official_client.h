// The production 1Password client: the `op` command-line program, run once
// per operation, its JSON mapped to the record names the sidecar answers
// with. Building a client only validates the configuration; `op` runs when
// an operation is called.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "control_messages.h"
#include "core/json_value.h"
#include "op_runner.h"
#include "sdk_client.h"

namespace tarvikapp::sidecar {

// Null when the configuration cannot make a client: "desktop-app" without
// an account, "service-account" without a token, or another method. The
// token is copied into the client (and wiped when the client goes).
std::shared_ptr<sdkClient> newOfficialClient(const connectionConfig& config, const std::string& service_token,
                                             OpRunner runner = {});

// "vaultType" -> "vault_type": an underscore before every inner capital,
// then ASCII lower case.
std::string snakeCase(std::string_view name);

// The CLI's JSON for one vault or item mapped to the library's record names
// (`vaultType`, `activeItemCount`, `category`, `vaultId`, fields with
// `title` and `fieldType`). Members the CLI left out stay out; field values
// are never copied.
JsonValue vaultRecordFromCli(const JsonValue& vault);
JsonValue itemRecordFromCli(const JsonValue& item);

// Keeps the members `kept` (library names, in that order) of each record,
// renamed by snakeCase; non-objects are left out.
JsonValue convertMetadata(const JsonValue& records, std::initializer_list<const char*> kept);

}  // namespace tarvikapp::sidecar
