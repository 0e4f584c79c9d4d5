// The sidecar's view of a 1Password client: the four operations it needs,
// whatever carries them out. Every failure is just "failed": nothing of a
// provider's error text ever reaches a reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control_messages.h"
#include "core/json_value.h"

namespace tarvikapp::sidecar {

class sdkClient {
public:
    virtual ~sdkClient() = default;
    // Vault records (`id`, `title`, `description`, `vaultType`, `activeItemCount`).
    virtual std::optional<JsonValue> Vaults() = 0;
    // Item records of one vault (`id`, `title`, `category`, `vaultId`).
    virtual std::optional<JsonValue> Items(const std::string& vault_id) = 0;
    // One item as an object whose `fields` array holds `id`, `title` and
    // `fieldType` for each field (never a value).
    virtual std::optional<JsonValue> Item(const std::string& vault_id, const std::string& item_id) = 0;
    // The referenced secret's text; the caller wipes it after use. With no
    // text, `tooLarge` tells a value over the secret channel's limit (which
    // need not be read whole) from any other failure.
    virtual std::optional<std::string> Resolve(const std::string& reference, bool& tooLarge) = 0;
};

// Builds a client for a configuration and a service token (empty when none
// is pending); null when it cannot. Building must not contact 1Password.
using clientFactory =
    std::function<std::shared_ptr<sdkClient>(const connectionConfig& config, const std::string& service_token)>;

}  // namespace tarvikapp::sidecar
