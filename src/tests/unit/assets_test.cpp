/*
 * Checks which bytes answer an asset request, from a bundle folder on disk or from the table built
 * into the program. The fixture writes a small bundle into a temporary folder, and provider()
 * wraps it in a BundleAssets whose ServedRoot is either set to that folder or left empty, so the
 * same keys can be asked in both states. One test asks for exact keys, the next goes through
 * resolve_asset and its fallbacks, and a third reads the listing and the script hashes. The
 * AssetPaths tests cover path decoding and content types and need no fixture.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "host/asset_resolution.hpp"
#include "test_support.hpp"
#include "web_update/bundle_assets.hpp"
#include "web_update/minisign.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using testing::TempDir;
using testing::write_text;

// Keeps "no answer" apart from "an empty file": a missing asset stays nullopt, while
// /assets/empty.txt becomes an empty string.
std::optional<std::string> text(const std::optional<Bytes>& b) {
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
}

std::string source(const char* rel) {
    return testing::read_text(fs::path(CORVANE_FIXTURE_DIR) / rel);
}

std::string hash_source(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return "'sha256-" + encode_base64(std::string(reinterpret_cast<char*>(digest), sizeof digest)) + "'";
}

class Assets : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init gives 0 the first time and 1 when it has already run, so only a negative
        // value is a failure.
        ASSERT_GE(sodium_init(), 0);
        bundle = tmp / "0.3.0";
        write_text(bundle / "index.html", "bundle index");
        write_text(bundle / "assets" / "app-1a2b.js", "bundle app");
        write_text(bundle / ".corvane-bundle.json", R"({"version":"0.3.0","native_api":1})");
        write_text(bundle / "a" / "b", "a/b");
        write_text(bundle / "sub" / "index.html", "sub index");
        write_text(bundle / ".html", "dot html");
        // Lies beside the bundle folder, so a key that climbs one level with ".." would reach a
        // file that really exists.
        write_text(tmp / "secret.txt", "outside");
    }
    // Each call makes its own ServedRoot, so an active and an inactive provider can be used side
    // by side in one test. The handle is also kept in roots until the test ends.
    BundleAssets provider(bool active) {
        auto root = std::make_shared<ServedRoot>();
        if (active) root->set(bundle);
        roots.push_back(root);
        return BundleAssets(root, EmbeddedAssets(embedded_table()));
    }
    TempDir tmp;
    fs::path bundle;
    std::vector<ServedRootHandle> roots;
};

TEST_F(Assets, KeysAgainstTheEmbeddedTableAndAnActiveBundle) {
    struct Row {
        std::string key;
        std::optional<std::string> embedded;  // answer with no bundle active
        std::optional<std::string> active;    // answer with the bundle active
    };
    const std::string index = source("index.html");
    const std::string app = source("assets/app-1a2b.js");
    // An active bundle replaces the table completely: worker-9f.js is embedded but not in the
    // bundle, so it has no active answer. The table wants the exact key, while the bundle lookup
    // tolerates extra slashes, as in "/a//b/". The last key gives its length of 16 (11 characters,
    // the NUL, then ".png"), because a plain literal would stop at the NUL and ask for
    // "/index.html", which exists.
    const Row rows[] = {
        {"/index.html", index, "bundle index"},
        {"//index.html", std::nullopt, "bundle index"},
        {"index.html", std::nullopt, "bundle index"},
        {"/assets/app-1a2b.js", app, "bundle app"},
        {"/assets/worker-9f.js", source("assets/worker-9f.js"), std::nullopt},
        {"/assets/empty.txt", "", std::nullopt},
        {"/missing.js", std::nullopt, std::nullopt},
        {"/../secret.txt", std::nullopt, std::nullopt},
        {"/a/../../secret.txt", std::nullopt, std::nullopt},
        {"/./index.html", std::nullopt, std::nullopt},
        {"/a/./b", std::nullopt, "a/b"},
        {"/a//b/", std::nullopt, "a/b"},
        {"/.corvane-bundle.json", std::nullopt, R"({"version":"0.3.0","native_api":1})"},
        {"/.html", std::nullopt, "dot html"},
        {"/sub", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {std::string("/index.html\0.png", 16), std::nullopt, std::nullopt},
    };
    BundleAssets embedded = provider(false);
    BundleAssets active = provider(true);
    for (const Row& row : rows) {
        EXPECT_EQ(text(embedded.serve_update_asset(row.key)), row.embedded) << row.key;
        EXPECT_EQ(text(active.serve_update_asset(row.key)), row.active) << row.key;
    }
}

TEST_F(Assets, TheLayersFallbacks) {
    struct Row {
        const char* path;
        bool active;
        std::optional<std::string> key;  // the key that answered
    };
    // The rows show the path itself answering, then the path with ".html", then its index.html,
    // and at last the root page: "/about" ends at the second, "/docs" at the third and "/jobs/42"
    // at the root page.
    const Row rows[] = {
        {"", false, "/index.html"},
        {"/", false, "/index.html"},
        {"/about", false, "/about.html"},
        {"/docs", false, "/docs/index.html"},
        {"/assets/app-1a2b.js", false, "/assets/app-1a2b.js"},
        {"/jobs/42", false, "/index.html"},
        {"/sub", true, "/sub/index.html"},
        {"/assets/worker-9f.js", true, "/index.html"},  // ends at the bundle's page, never the embedded file
        {"/../secret.txt", true, "/index.html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        BundleAssets p = provider(row.active);
        auto got = resolve_asset(p, row.path);
        ASSERT_EQ(got.has_value(), row.key.has_value());
        if (got) {
            EXPECT_EQ(got->key, *row.key);
        }
    }
    BundleAssets active = provider(true);
    auto fallback = resolve_asset(active, "/nothing");
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(std::string(fallback->body.begin(), fallback->body.end()), "bundle index");
    fs::remove_all(bundle);  // removed while served: nothing answers
    // The root is still set, so a deleted folder does not bring the embedded index.html back.
    EXPECT_FALSE(resolve_asset(active, "/index.html").has_value());
    EXPECT_FALSE(resolve_asset(active, "").has_value());
}

TEST_F(Assets, IterAndHashesComeFromTheEmbeddedTableEvenWhileABundleIsActive) {
    BundleAssets active = provider(true);
    std::map<std::string, std::string> seen;
    active.iter([&](std::string_view key, const Bytes& b) { seen[std::string(key)] = std::string(b.begin(), b.end()); });
    // The count is taken before the lookups below, since operator[] would add a key that is
    // missing.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen["/index.html"], source("index.html"));
    EXPECT_EQ(seen["/assets/empty.txt"], "");

    std::vector<std::string> scripts = {hash_source(source("assets/app-1a2b.js")),
                                        hash_source(source("assets/worker-9f.js"))};
    // csp_hashes lists the script files' hashes in sorted order and puts a page's inline script
    // after them, so the list is sorted before the inline hash is appended.
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(active.csp_hashes("/about.html"), scripts);
    std::vector<std::string> with_inline = scripts;
    with_inline.push_back(hash_source("window.inlineRan = true;"));
    EXPECT_EQ(active.csp_hashes("/index.html"), with_inline);
    // 8 characters for the opening quote and "sha256-", 44 for 32 bytes in base64 and 1 for the
    // closing quote make 53.
    for (const auto& h : with_inline) EXPECT_EQ(h.size(), 53u);
}

TEST(AssetPaths, DecodingRefusesWhatCannotBeAFileName) {
    // Decoding does not judge dots: "/%2e%2e/x" becomes "/../x", and it is the asset lookup that
    // gives such a key no answer. The query and fragment are cut off, and an encoded NUL or an
    // incomplete escape refuses the whole path.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"/index.html", "/index.html"},
        {"/a%20b.js", "/a b.js"},
        {"/%E6%96%87.txt", "/\xE6\x96\x87.txt"},
        {"/%2e%2e/x", "/../x"},
        {"/x?y=1#z", "/x"},
        {"/x%00.png", std::nullopt},
        {"/x%zz", std::nullopt},
        {"/x%4", std::nullopt},
        {"/x%", std::nullopt},
    };
    for (const auto& [raw, want] : rows) EXPECT_EQ(decode_uri_path(raw), want) << raw;
}

TEST(AssetPaths, ContentTypesByName) {
    // The extension is compared without case, and only the last path component counts: the dot in
    // "/dir.d/README" gives no type.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/a.js", "text/javascript; charset=utf-8"},
        {"/assets/a.MJS", "text/javascript; charset=utf-8"},
        {"/assets/a.css", "text/css; charset=utf-8"},
        {"/assets/occt.wasm", "application/wasm"},
        {"/corvane-logo.svg", "image/svg+xml"},
        {"/assets/inter.woff2", "font/woff2"},
        {"/assets/noto.woff", "font/woff"},
        {"/x.json", "application/json"},
        {"/README", std::nullopt},
        {"/dir.d/README", std::nullopt},
    };
    for (const auto& [name, want] : rows) EXPECT_EQ(mime_for_name(name), want) << name;
}

}  // namespace
}  // namespace corvane
