// Drives the sidecar the way the desktop application's Broker does, from a
// script on standard input, and prints what passes (used by the demo):
//   sidecar_driver SIDECAR [NAME=VALUE...]
// (the variables are set for the sidecar only)
// Script lines:
//   send JSON    write one control line
//   reply        read one reply line and print it
//   token TEXT   write TEXT's bytes to the secret input channel
//   frame        read one secret frame; print its header bytes and id, and
//                the value's length only (the value itself stays masked)
//   end          close standard input; print the exit code and standard error
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/sidecar_driver.h"

using namespace tarvikapp;

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: sidecar_driver SIDECAR [NAME=VALUE...] < script\n";
        return 2;
    }
    tools::SidecarOptions options;
    options.program = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string assignment = argv[i];
        const std::size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "not NAME=VALUE: " << assignment << "\n";
            return 2;
        }
        options.env.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    tools::SidecarSession session;
    if (!session.start(options)) {
        std::cerr << "the sidecar could not be started\n";
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string verb = line.substr(0, line.find(' '));
        const std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
        if (verb == "send") {
            std::cout << "-> " << rest << std::endl;
            session.send(rest);
        } else if (verb == "reply") {
            const auto r = session.reply();
            std::cout << "<- " << (r ? *r : "(no reply)") << std::endl;
        } else if (verb == "token") {
            session.send_secret(rest);
            std::cout << "=> " << rest.size() << " token bytes over the secret channel" << std::endl;
        } else if (verb == "frame") {
            const auto f = session.frame();
            if (!f) {
                std::cout << "<= (no frame)" << std::endl;
                continue;
            }
            std::cout << "<= frame header " << hex(f->header) << ", request id \"" << f->id << "\", value "
                      << f->value.size() << " bytes: " << std::string(f->value.size(), '*') << std::endl;
        } else if (verb == "end") {
            const auto code = session.finish();
            std::cout << "(exit code " << (code ? std::to_string(*code) : "none") << ", standard error \""
                      << session.error_output() << "\")" << std::endl;
        }
    }
    return 0;
}
