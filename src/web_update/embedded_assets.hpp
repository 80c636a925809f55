// The web client built into the program: one brotli stream per file, looked up by the
// exact key ("/index.html", "/assets/<name>"), plus the script hashes for the page's
// content security policy. The table is generated from the web client's production
// build when the shell is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/files.hpp"

namespace corvane {

struct EmbeddedEntry {
    std::string_view key;
    std::uint64_t offset;      // into the blob
    std::uint64_t compressed;  // bytes of the brotli stream
    std::uint64_t size;        // bytes once decompressed
};

struct EmbeddedPageHashes {
    std::string_view page;                // key of an HTML page
    const std::string_view* hashes;       // its inline scripts' hashes
    std::size_t count;
};

struct EmbeddedTable {
    const EmbeddedEntry* entries;  // sorted by key
    std::size_t entry_count;
    const std::uint8_t* blob;
    std::size_t blob_size;
    const std::string_view* script_hashes;  // one per script file, sorted by text
    std::size_t script_hash_count;
    const EmbeddedPageHashes* pages;
    std::size_t page_count;
};

// Defined by the generated table that the executable links.
const EmbeddedTable& embedded_table();

class EmbeddedAssets {
public:
    explicit EmbeddedAssets(const EmbeddedTable& table) : table_(table) {}

    // The file's decompressed bytes; nothing when the key is not in the table or its
    // stream does not decode.
    std::optional<Bytes> get(std::string_view key) const;
    std::vector<std::string_view> keys() const;
    // The global script hashes, then the page's own list.
    std::vector<std::string> csp_hashes(std::string_view page) const;
    std::size_t size() const { return table_.entry_count; }

private:
    const EmbeddedTable& table_;
};

}  // namespace corvane
