// Build step: turns a built web client (a directory) into the shell's embedded-file table.
//   embed_assets <dir> <out.cpp> <out.bin> [<cache-dir>]
// Every regular file becomes one brotli stream in out.bin, keyed by its path with one
// leading "/". out.cpp holds the sorted index, the SHA-256 hash of every script (for the
// page's content security policy) and the hashes of each HTML page's inline scripts; it
// pulls out.bin into the program with .incbin. Compressed streams are kept in the cache
// directory by content hash, so a rebuild only compresses what changed.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tool_support.hpp"

namespace fs = std::filesystem;

using tool::cpp_string;
using tool::die;
using tool::slurp;
using tool::write_if_changed;

namespace {

std::string sha256(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

std::string csp_hash(const std::string& data) {
    std::string digest = sha256(data);
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char*>(digest.data()), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        die("brotli failed");
    out.resize(size);
    return out;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Contents of the <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::string low = lower(html);
    for (std::size_t pos = low.find("<script"); pos != std::string::npos; pos = low.find("<script", pos + 1)) {
        char after = pos + 7 < low.size() ? low[pos + 7] : '\0';
        if (after != '>' && !std::isspace(static_cast<unsigned char>(after))) continue;
        std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = low.substr(pos, tag_end - pos);
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = false;
        for (std::size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 1)) {
            char before = tag[p - 1];
            std::size_t q = p + 3;
            while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
            if (std::isspace(static_cast<unsigned char>(before)) && q < tag.size() && tag[q] == '=') has_src = true;
        }
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return out;
}

struct File {
    std::string key;
    fs::path path;
    std::string data;
    std::string compressed;
};

}  // namespace

int main(int argc, char** argv) {
    tool::name = "embed_assets";
    if (argc < 4) die("usage: embed_assets <dir> <out.cpp> <out.bin> [<cache-dir>]");
    if (sodium_init() < 0) die("libsodium failed to start");
    fs::path dir = argv[1];
    fs::path out_cpp = argv[2];
    fs::path out_bin = fs::absolute(argv[3]);
    fs::path cache = argc > 4 ? fs::path(argv[4]) : fs::path();
    if (!fs::is_directory(dir)) die(dir.string() + " is not a directory (build the web client first)");
    if (!fs::exists(dir / "index.html")) die(dir.string() + " has no index.html");
    if (!cache.empty()) fs::create_directories(cache);

    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string rel = fs::relative(it->path(), dir).generic_string();
        files.push_back({"/" + rel, it->path(), slurp(it->path()), {}});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            File& f = files[i];
            fs::path cached = cache.empty() ? fs::path() : cache / (hex(sha256(f.data)) + ".br");
            if (!cached.empty() && fs::exists(cached)) {
                f.compressed = slurp(cached);
                continue;
            }
            f.compressed = compress(f.data);
            if (!cached.empty()) write_if_changed(cached, f.compressed);
        }
    };
    std::vector<std::thread> pool;
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();

    std::string blob;
    std::ostringstream entries, hashes, pages;
    std::vector<std::string> script_hashes;
    for (const File& f : files) {
        entries << "    {" << cpp_string(f.key) << ", " << blob.size() << "u, " << f.compressed.size() << "u, "
                << f.data.size() << "u},\n";
        blob += f.compressed;
        if (ends_with(lower(f.key), ".js") || ends_with(lower(f.key), ".mjs")) script_hashes.push_back(csp_hash(f.data));
    }
    std::sort(script_hashes.begin(), script_hashes.end());
    for (const auto& h : script_hashes) hashes << "    " << cpp_string(h) << ",\n";

    std::ostringstream page_lists;
    std::size_t page_index = 0;
    for (const File& f : files) {
        if (!ends_with(lower(f.key), ".html")) continue;
        std::vector<std::string> inline_hashes;
        for (const auto& s : inline_scripts(f.data)) inline_hashes.push_back(csp_hash(s));
        std::sort(inline_hashes.begin(), inline_hashes.end());
        page_lists << "const std::string_view kPage" << page_index << "[] = {";
        for (const auto& h : inline_hashes) page_lists << cpp_string(h) << ", ";
        page_lists << "\"\"};\n";
        pages << "    {" << cpp_string(f.key) << ", kPage" << page_index << ", " << inline_hashes.size() << "},\n";
        ++page_index;
    }

    std::string bin_path = out_bin.string();
    if (bin_path.find('"') != std::string::npos || bin_path.find('\\') != std::string::npos)
        die("the build directory's path must not contain quotes or backslashes");

    std::ostringstream c;
    c << "// Generated by embed_assets from " << dir.generic_string() << ". Do not edit.\n"
      << "// " << files.size() << " files, " << blob.size() << " compressed bytes.\n"
      << "#include <cstdint>\n#include <string_view>\n\n#include \"web_update/embedded_assets.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n        \".balign 16\\n\"\n"
      << "        \"corvane_embedded_blob:\\n\"\n"
      << "        \".incbin \\\"" << bin_path << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n        \".previous\\n\");\n"
      << "extern \"C\" const std::uint8_t corvane_embedded_blob[] __asm__(\"corvane_embedded_blob\");\n\n"
      << "namespace {\n\nusing corvane::EmbeddedEntry;\n\n"
      << "const EmbeddedEntry kEntries[] = {\n" << entries.str() << "};\n\n"
      << "const std::string_view kScriptHashes[] = {\n" << hashes.str() << "    \"\"};\n\n"
      << page_lists.str() << "\n"
      << "const corvane::EmbeddedPageHashes kPages[] = {\n" << pages.str() << "};\n\n"
      << "}  // namespace\n\n"
      << "const corvane::EmbeddedTable& corvane::embedded_table() {\n"
      << "    static const EmbeddedTable table{kEntries, " << files.size() << ", corvane_embedded_blob, "
      << blob.size() << ", kScriptHashes, " << script_hashes.size() << ", kPages, " << page_index << "};\n"
      << "    return table;\n}\n";

    write_if_changed(out_bin, blob);
    write_if_changed(out_cpp, c.str());
    std::cerr << "embed_assets: " << files.size() << " files, " << blob.size() << " compressed bytes\n";
    return 0;
}
