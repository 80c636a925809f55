// Installs one signed web bundle through the real install pipeline and prints the time
// and the peak memory: corvane-bench-bundle <zip> <minisign signature file> <public key file> <version> <dir>
#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "lib/files.hpp"
#include "web_update/bundle_install.hpp"
#include "web_update/minisign.hpp"

namespace {
std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: %s <zip> <sig> <pub> <version> <dir>\n", argv[0]);
        return 2;
    }
    // The body as the command channel holds it: one buffer of the received bytes.
    corvane::Bytes body = *corvane::read_file(argv[1]);
    nlohmann::ordered_json plugins = {{"updater", {{"pubkey", corvane::encode_base64(slurp(argv[3]))}}}};
    corvane::Headers headers = {{"x-version", argv[4]},
                                {"x-signature", corvane::encode_base64(slurp(argv[2]))},
                                {"x-native-api", "1"}};
    std::ostringstream log;
    auto updates = corvane::WebUpdates::load(argv[5], false, log);
    auto start = std::chrono::steady_clock::now();
    auto result = corvane::install_web_bundle(*updates, plugins, headers, true, body);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
        return 1;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("verify+unpack %.3f s, peak RSS %.1f MiB\n", seconds, usage.ru_maxrss / 1024.0);
    return 0;
}
