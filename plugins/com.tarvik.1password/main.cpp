// com.tarvik.1password: the sidecar the desktop application's Broker starts
// to reach 1Password. Control lines on standard input and output; secrets
// only over the two inherited pipe ends named in the environment.
#include <memory>

#include "official_client.h"
#include "secret_channel.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/handle_file.h"
#include "tarvik/platform/std_streams.h"
#include "tarvik/platform/stdio.h"
#include "worker.h"

using namespace tarvikapp;
using namespace tarvikapp::sidecar;

namespace {

// Values longer than this are no handle number.
constexpr std::size_t kHandleVariableUnits = 64;

std::shared_ptr<platform::HandleFile> openChannelEnd(const std::optional<std::uint64_t>& number) {
    if (!number) return nullptr;
    return std::make_shared<platform::HandleFile>(platform::HandleFile::adopt(*number));
}

}  // namespace

int main() {
    platform::init_process();
    const channelNumbers numbers = channelHandleNumbers(
        platform::env_fixed(kSecretInputVariable, kHandleVariableUnits),
        platform::env_fixed(kSecretOutputVariable, kHandleVariableUnits), platform::standard_stream_numbers());
    const auto in = openChannelEnd(numbers.in);
    const auto out = openChannelEnd(numbers.out);
    ByteReader secretIn;
    if (in) secretIn = [in](char* buffer, std::size_t size) { return in->read(buffer, size); };
    ByteWriter secretOut;
    if (out) secretOut = [out](const char* data, std::size_t size) { return out->write_all(data, size); };

    worker w([](const char* data, std::size_t size) { return platform::write_stdout(data, size); }, secretIn, secretOut,
             [](const connectionConfig& config, const std::string& token) { return newOfficialClient(config, token); });
    const ServeEnd end = serve(w, [](char* buffer, std::size_t size) { return platform::read_stdin(buffer, size); });
    if (end == ServeEnd::ReadFailed) {
        static const char kStopped[] = "1Password sidecar stopped\n";
        platform::write_stderr(kStopped, sizeof kStopped - 1);
        return 1;
    }
    return 0;
}
