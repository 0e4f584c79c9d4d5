#include "tarvik/platform/std_streams.h"

namespace tarvikapp::platform {

// Even a closed descriptor 0 to 2 counts: the next file we open takes it.
std::vector<std::uint64_t> standard_stream_numbers() {
    return {0, 1, 2};
}

}  // namespace tarvikapp::platform
