// Time to serve every embedded file once (brotli decompression included) against reading
// the same files from the web client's build folder (warm page cache).
//   corvane-bench-assets <dist-dir> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "lib/files.hpp"
#include "web_update/embedded_assets.hpp"

namespace {

// Sorts the measured durations and takes the one at index size / 2, so a single slow round does
// not shift the result. With the default 15 rounds that is index 7, the middle value; with 4
// rounds it is index 2, the upper of the two middle ones.
template <class F>
double median_ms(int rounds, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // The steady clock does not jump when the system time is adjusted.
        auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-bench-assets <dist-dir> [rounds]\n");
        return 2;
    }
    std::filesystem::path dist = argv[1];
    int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    corvane::EmbeddedAssets assets(corvane::embedded_table());
    auto keys = assets.keys();
    std::size_t raw = 0, compressed = 0;
    for (std::size_t i = 0; i < corvane::embedded_table().entry_count; ++i) {
        raw += corvane::embedded_table().entries[i].size;
        compressed += corvane::embedded_table().entries[i].compressed;
    }
    std::size_t served = 0;
    double embedded = median_ms(rounds, [&] {
        for (auto key : keys) served += assets.get(key)->size();
    });
    std::size_t read = 0;
    double disk = median_ms(rounds, [&] {
        // Keys start with "/", and joining an absolute path would replace dist altogether, so the
        // slash is cut: "/index.html" is read from dist/index.html.
        for (auto key : keys) read += corvane::read_file(dist / std::string(key.substr(1)))->size();
    });
    std::printf("files %zu, %.2f MB uncompressed, %.2f MB brotli in the program\n", keys.size(), raw / 1e6,
                compressed / 1e6);
    // Bytes / 1e3 / milliseconds equals MB/s: 5,000,000 bytes in 10 ms give 5000 / 10 = 500.
    std::printf("serve all embedded files (decompress): median %.1f ms over %d rounds (%.0f MB/s)\n", embedded, rounds,
                raw / 1e3 / embedded);
    std::printf("read all files from disk (warm cache):  median %.1f ms over %d rounds (%.0f MB/s)\n", disk, rounds,
                raw / 1e3 / disk);
    // Both sums cover all rounds, so the division gives the bytes of one pass. Status 1 reports
    // that the two sides differ in size.
    return served / rounds == read / rounds ? 0 : 1;
}
