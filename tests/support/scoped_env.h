// An environment variable changed for one scope: for tests of the code that reads the environment (the server's edge,
// the platform's readers) and of children that read it.
#pragma once

#include <optional>
#include <string>

#include "tarvik/platform/env.h"

namespace tarvikapp::testing {

// Sets (or, given no value, removes) an environment variable for one
// scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : name_(name), old_(platform::env_value(name)) {
        if (value) {
            platform::env_set(name, *value);
        } else {
            platform::env_unset(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            platform::env_set(name_, *old_);
        } else {
            platform::env_unset(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace tarvikapp::testing
