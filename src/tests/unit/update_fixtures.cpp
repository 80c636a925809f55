/*
 * Builds the inputs of the update tests: zip archives assembled field by field, and signatures
 * obtained by running the minisign tool on files in a given directory. An archive is written in
 * one pass that appends entries to the output while collecting the central directory on the side,
 * which is added at the end. Key pairs are made on construction, then used for signing and for the
 * plugin settings that carry the public key.
 */
#include "update_fixtures.hpp"

#include <zlib.h>

#include <stdexcept>

#include "app_update/app_updater.hpp"
#include "test_support.hpp"
#include "web_update/minisign.hpp"

namespace fs = std::filesystem;

namespace corvane::testing {
namespace {

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, and low byte first within each half: 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& s, unsigned long v) {
    put16(s, v & 0xFFFF);
    put16(s, (v >> 16) & 0xFFFF);
}

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits make zlib leave out its own header and checksum, as zip entries
    // require.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single `Z_FINISH` call complete the stream.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const ZipEntry& e : entries) {
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
        unsigned method = e.deflate ? 8 : 0;
        // Taken before the local header is appended, because the central directory must point at
        // the start of that header.
        unsigned long offset = out.size();
        // Both headers share most fields, so one lambda writes either. The name's length is
        // counted, not searched for, which lets a NUL byte through.
        auto header = [&](std::string& s, bool is_central) {
            put32(s, is_central ? 0x02014b50 : 0x04034b50);
            if (is_central) put16(s, 20);  // made by
            put16(s, 20);                  // needed
            put16(s, 0);                   // flags
            put16(s, method);
            put16(s, 0);  // time
            put16(s, 0x21);  // date
            put32(s, crc);
            put32(s, stored.size());
            put32(s, e.data.size());
            put16(s, e.name.size());
            put16(s, 0);  // extra
            if (is_central) {
                put16(s, 0);  // comment
                put16(s, 0);  // disk
                put16(s, 0);  // internal attributes
                put32(s, 0);  // external attributes
                put32(s, offset);
            }
            s += e.name;
        };
        header(out, false);
        out += stored;
        header(central, true);
    }
    unsigned long cd_offset = out.size();
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries.size());
    put16(out, entries.size());
    put32(out, central.size());
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

MinisignKey::MinisignKey(const fs::path& dir, const std::string& name)
    : dir_(dir), pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    if (run_and_wait({"minisign", "-G", "-W", "-f", "-p", pub_.string(), "-s", sec_.string()}) != 0)
        throw std::runtime_error("minisign -G failed");
}

std::string MinisignKey::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
    // Shared by all keys, so two keys in one directory do not reuse each other's file names.
    static int n = 0;
    fs::path file = dir_ / ("data-" + std::to_string(++n));
    fs::path sig = dir_ / ("data-" + std::to_string(n) + ".minisig");
    write_text(file, data);
    std::vector<std::string> argv{"minisign", "-S", "-s", sec_.string(), "-m", file.string(), "-x", sig.string(),
                                  "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run_and_wait(argv) != 0) throw std::runtime_error("minisign -S failed");
    std::string text = read_text(sig);
    fs::remove(file);
    fs::remove(sig);
    // The whole signature file is encoded, comment lines included, not just the signature line.
    return encode_base64(text);
}

std::string MinisignKey::public_file() const { return read_text(pub_); }

nlohmann::ordered_json MinisignKey::plugins() const {
    return {{"updater", {{"endpoints", nlohmann::ordered_json::array()},
                         {"pubkey", encode_base64(public_file())},
                         {"requireSignedVersion", true}}}};
}

}  // namespace corvane::testing
