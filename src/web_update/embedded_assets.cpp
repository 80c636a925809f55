/*
 * Looks up and decompresses the files of a generated table, and gathers the script hashes for a
 * page. Nothing is cached, so each lookup decodes its stream again into a new buffer.
 */
#include "web_update/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace corvane {

std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
    const EmbeddedEntry* begin = table_.entries;
    const EmbeddedEntry* end = begin + table_.entry_count;
    // The search needs the entries in this same order. It finds the first key not below the wanted
    // one, hence the equality test: "/b" between "/a" and "/c" lands on "/c".
    const EmbeddedEntry* it =
        std::lower_bound(begin, end, key, [](const EmbeddedEntry& e, std::string_view k) { return e.key < k; });
    if (it == end || it->key != key) return std::nullopt;
    if (it->offset + it->compressed > table_.blob_size) return std::nullopt;
    Bytes out(it->size);
    std::uint8_t none = 0;  // the decoder wants a buffer even for an empty file
    // Goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter
    // than the stated size is caught too.
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(it->compressed, table_.blob + it->offset, &decoded,
                                out.empty() ? &none : out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != out.size())
        return std::nullopt;
    return out;
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
    std::vector<std::string_view> out;
    out.reserve(table_.entry_count);
    for (std::size_t i = 0; i < table_.entry_count; ++i) out.push_back(table_.entries[i].key);
    return out;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view page) const {
    // A page without its own list gets just the global hashes.
    std::vector<std::string> out(table_.script_hashes, table_.script_hashes + table_.script_hash_count);
    for (std::size_t i = 0; i < table_.page_count; ++i)
        if (table_.pages[i].page == page)
            out.insert(out.end(), table_.pages[i].hashes, table_.pages[i].hashes + table_.pages[i].count);
    return out;
}

}  // namespace corvane
