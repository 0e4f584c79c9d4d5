// tarvik-broker: an MCP server on standard input and output, or an SSH
// askpass helper when its environment asks for that. Command-line
// arguments are never read.
#include "broker/server/askpass.h"
#include "broker/server/mcp_loop.h"
#include "tarvik/platform/stdio.h"

int main() {
    tarvikapp::platform::init_process();
    if (tarvikapp::askpass_requested()) return tarvikapp::run_askpass();
    return tarvikapp::run_broker_mcp_helper();
}
