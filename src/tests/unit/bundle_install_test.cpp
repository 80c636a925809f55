/*
 * Takes a signed web bundle through install_web_bundle and checks what is refused, in which order,
 * and what stays on disk. The fixture signs one zip for the whole suite and gives each test its
 * own folder with a WebUpdates loaded from it; install() passes headers, body and key
 * configuration on. Results are read from the returned version or error, from the snapshot of the
 * update state, and from left(), which lists the update folder. Later tests carry a staged version
 * on through apply() and reset(), and the BundleZip tests call extract_bundle directly, without a
 * signature.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <memory>
#include <iostream>
#include <sstream>

#include "lib/commands.hpp"
#include "test_support.hpp"
#include "update_fixtures.hpp"
#include "web_update/bundle_install.hpp"
#include "web_update/bundle_zip.hpp"
#include "web_update/minisign.hpp"
#include "web_update/state_file.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using json = nlohmann::ordered_json;
using testing::make_zip;
using testing::MinisignKey;
using testing::TempDir;
using testing::ZipEntry;

// The trusted comment that gets signed with the zip. Its fields are separated by tabs, and the
// install compares the version field with the x-version header.
const std::string kComment = "timestamp:1700000000\tfile:web.zip\tversion:0.3.0";

// The version is written into the page, so bundles for two versions differ in their bytes and each
// needs its own signature.
std::string bundle_zip(const std::string& version = "0.3.0") {
    return make_zip({{"index.html", "<!doctype html><p>" + version + "</p>"},
                     {"assets/", ""},
                     {"assets/app.js", std::string(5000, 'x'), true}});
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keys are made once: the minisign tool takes a moment per key.
class BundleInstall : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, which is why these objects are static pointers
    // and not members of each fixture. The order matters: the keys need the folder, and the
    // signature needs both the key and the zip.
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        keys_dir = new TempDir;
        key = new MinisignKey(keys_dir->path(), "release");
        other = new MinisignKey(keys_dir->path(), "other");
        zip = new std::string(bundle_zip());
        signature = new std::string(key->sign(*zip, kComment));
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        delete zip;
        delete signature;
        // Goes last, since the keys were made inside this folder.
        delete keys_dir;
    }

    void SetUp() override { updates = fresh(); }

    // Loads the update state as a new start of the program would. With a state text, state.json is
    // overwritten first; with an empty one, whatever is on disk stays, so a test can check what
    // survives a restart.
    std::shared_ptr<WebUpdates> fresh(const std::string& state = "") {
        if (!state.empty()) testing::write_text(dir.path() / "web-updates" / "state.json", state);
        std::ostringstream err;
        return WebUpdates::load(dir.path() / "web-updates", false, err);
    }

    // Without plugins the configuration holding the release key is used, so a test changes only
    // the input it is about. With raw false the call counts as one made with JSON arguments
    // instead of bytes.
    Result<std::string> install(const Headers& headers, const std::string& body, bool raw = true,
                                const json* plugins = nullptr) {
        json p = plugins ? *plugins : key->plugins();
        return install_web_bundle(*updates, p, headers, raw, bytes(body));
    }

    static Headers headers(const std::string& version, const std::string& sig, const std::string& api = "1") {
        return {{"x-version", version}, {"x-signature", sig}, {"x-native-api", api}};
    }

    // Names what is in the update folder; a directory carries a trailing slash, as in "0.3.0/".
    // Comparing the whole set also catches leftovers from a failed install.
    std::set<std::string> left() const { return testing::entries(dir.path() / "web-updates"); }

    static inline TempDir* keys_dir;
    static inline MinisignKey* key;
    static inline MinisignKey* other;
    static inline std::string* zip;
    static inline std::string* signature;
    TempDir dir;
    std::shared_ptr<WebUpdates> updates;
};

TEST_F(BundleInstall, EveryCheckInItsOrder) {
    const std::string sig = *signature;
    const std::string changed_body = [] {
        std::string z = *zip;
        // Flips the lowest bit of the middle byte, so the length stays the same and only the
        // content differs from what was signed.
        z[z.size() / 2] ^= 1;
        return z;
    }();
    // A signature file whose trusted comment was changed after signing.
    const std::string tampered = [&] {
        std::string text = *decode_base64_text(sig);
        std::size_t at = text.find("version:0.3.0");
        // "version:0.3.0" has 13 characters, and the replacement is as long. The install asks for
        // 0.3.0 and the edited comment names 0.3.1, yet the expected error is the invalid
        // signature: the comment must be verified before its version is believed.
        text.replace(at, 13, "version:0.3.1");
        return encode_base64(text);
    }();
    // These configurations are named variables because the rows keep only pointers to them, so
    // they must live as long as the table.
    json no_key = json::object();
    json no_updater = {{"updater", "x"}};
    json key_not_string = {{"updater", {{"pubkey", 5}}}};
    json bad_key = {{"updater", {{"pubkey", "not base64!"}}}};
    struct Row {
        const char* name;
        Headers headers;
        std::string body;
        std::string error;  // empty: installs
        bool raw = true;
        const json* plugins = nullptr;
    };
    // Most rows spoil one input and leave the others valid, so the message tells which check
    // answered; "no headers" lacks all three and must name x-version. The API number is parsed,
    // not compared as text: "+1" and "001" count as 1. 4294967297 is 2^32 + 1 and would turn into
    // 1 if cut to 32 bits, so it must be refused. For the signed version each leading v is dropped
    // for the comparison but kept in the message: "vv0.3.0" installs as 0.3.0, while "vv0.2.9" is
    // quoted as signed.
    const Row rows[] = {
        {"no headers", {}, *zip, "missing x-version"},
        {"only x-version", {{"x-version", "0.3.0"}}, *zip, "missing x-signature"},
        {"no x-native-api", {{"x-version", "0.3.0"}, {"x-signature", sig}}, *zip, "missing x-native-api"},
        {"invisible byte counts as missing", headers("0.3.0\x01", sig), *zip, "missing x-version"},
        {"non-ASCII byte counts as missing", headers("0.3.0", sig, "1\xC3\xA9"), *zip, "missing x-native-api"},
        {"names compared without case", {{"X-Version", "0.3.0"}, {"X-SIGNATURE", sig}, {"x-Native-Api", "1"}}, *zip, ""},
        {"api 2", headers("0.3.0", sig, "2"), *zip, "this update needs a newer app version"},
        {"api 0", headers("0.3.0", sig, "0"), *zip, "this update needs a newer app version"},
        {"api -1", headers("0.3.0", sig, "-1"), *zip, "this update needs a newer app version"},
        {"api +", headers("0.3.0", sig, "+"), *zip, "this update needs a newer app version"},
        {"api 1.0", headers("0.3.0", sig, "1.0"), *zip, "this update needs a newer app version"},
        {"api empty", headers("0.3.0", sig, ""), *zip, "this update needs a newer app version"},
        {"api above 32 bits", headers("0.3.0", sig, "4294967297"), *zip, "this update needs a newer app version"},
        {"api +1", headers("0.3.0", sig, "+1"), *zip, ""},
        {"api 001", headers("0.3.0", sig, "001"), *zip, ""},
        {"leading v", headers("v0.3.0", sig), *zip, "invalid version v0.3.0: "},
        {"same as served", headers("0.2.1", sig), *zip, "0.2.1 is not newer than 0.2.1"},
        {"older", headers("0.1.9", sig), *zip, "0.1.9 is not newer than 0.2.1"},
        {"json arguments", headers("0.3.0", sig), *zip, "expected the bundle as raw bytes", false},
        {"no updater section", headers("0.3.0", sig), *zip, "no updater public key configured", true, &no_key},
        {"updater not an object", headers("0.3.0", sig), *zip, "no updater public key configured", true, &no_updater},
        {"pubkey not a string", headers("0.3.0", sig), *zip, "no updater public key configured", true, &key_not_string},
        {"pubkey not base64", headers("0.3.0", sig), *zip, "Invalid symbol or padding in base64 text", true, &bad_key},
        {"signature not base64", headers("0.3.0", "%%%"), *zip, "Invalid symbol or padding in base64 text"},
        {"signature not minisign", headers("0.3.0", encode_base64("hello")), *zip, "Invalid encoding in minisign data"},
        {"another key", headers("0.3.0", other->sign(*zip, kComment)), *zip, "the bundle's signature is invalid"},
        {"one changed byte", headers("0.3.0", sig), changed_body, "the bundle's signature is invalid"},
        {"changed trusted comment", headers("0.3.0", tampered), *zip, "the bundle's signature is invalid"},
        {"no version field", headers("0.3.0", key->sign(*zip, "timestamp:1\tfile:web.zip")), *zip,
         "the bundle's signature names no version"},
        {"signed for another version", headers("0.3.0", key->sign(*zip, "version:0.4.0")), *zip,
         "the bundle was signed for 0.4.0, not 0.3.0"},
        {"space after the colon", headers("0.3.0", key->sign(*zip, "version: 0.3.0")), *zip,
         "the bundle was signed for  0.3.0, not 0.3.0"},
        {"named as signed, leading v kept", headers("0.3.0", key->sign(*zip, "version:v0.4.0")), *zip,
         "the bundle was signed for v0.4.0, not 0.3.0"},
        {"every leading v kept in the message", headers("0.3.0", key->sign(*zip, "file:x\tversion:vv0.2.9")), *zip,
         "the bundle was signed for vv0.2.9, not 0.3.0"},
        {"every leading v dropped", headers("0.3.0", key->sign(*zip, "timestamp:1\tfile:x\tversion:vv0.3.0")), *zip,
         ""},
        {"the first version field counts", headers("0.3.0", key->sign(*zip, "version:0.3.0\tversion:0.4.0")), *zip,
         ""},
        {"legacy signature", headers("0.3.0", key->sign(*zip, kComment, true)), *zip, ""},
        {"signature with white space around it", headers("0.3.0", "  " + sig + "\t "), *zip, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one folder, so the state is written anew each time with nothing staged and
        // nothing refused. Otherwise a row that installed 0.3.0 would still show as staged in the
        // next row's checks.
        updates = fresh(R"({"active":null,"confirmed":false,"launches":0,"staged":null,"bad":[]})");
        auto result = install(row.headers, row.body, row.raw, row.plugins);
        if (row.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(*result, "0.3.0");
            EXPECT_EQ(updates->snapshot().staged, "0.3.0");
        } else {
            ASSERT_FALSE(result.ok());
            // This message goes on with the version parser's own words, so only its beginning is
            // compared; rfind with position 0 matches at the start or not at all.
            if (std::string(row.name) == "leading v")
                EXPECT_EQ(result.error().rfind(row.error, 0), 0u) << result.error();
            else
                EXPECT_EQ(result.error(), row.error);
            EXPECT_FALSE(updates->snapshot().staged.has_value());
            // A refusal must leave no unpacked or half-written folder behind, nor the folder of a
            // row that installed earlier.
            EXPECT_EQ(left(), (std::set<std::string>{"state.json"}));
        }
    }
}

TEST_F(BundleInstall, RefusedVersionFailsBeforeTheSignatureIsRead) {
    updates = fresh(R"({"active":null,"confirmed":false,"launches":0,"staged":null,"bad":["0.3.0"]})");
    // The signature text would fail by itself, so getting the version's error shows that the "bad"
    // list is looked at first.
    auto result = install(headers("0.3.0", "not a signature"), *zip);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "0.3.0 failed to start before");
}

TEST_F(BundleInstall, BuildMetadataMakesAVersionNewer) {
    // Semantic versioning ignores build metadata in precedence, but here 0.2.1+1 counts as newer
    // than the served 0.2.1.
    auto result = install(headers("0.2.1+1", key->sign(*zip, "version:0.2.1+1")), *zip);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "0.2.1+1");
}

TEST_F(BundleInstall, EntryNames) {
    struct Row {
        std::string name;
        bool safe;
    };
    // What counts is whether the path ever climbs above the bundle folder. "a/../x" goes to depth
    // 1, 0, 1 and passes; "a/../../x" goes to 1, 0, -1 and is refused. The name with a NUL gives
    // its length of 3, or the literal would end after "a".
    const Row rows[] = {
        {"../x", false}, {"a/../../x", false}, {"/x", false}, {std::string("a\0b", 3), false},
        {"a/../x", true}, {"./x", true},       {"a//x", true}, {"a\\..\\..\\x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_safe_entry_name(row.name), row.safe);
        updates = fresh(R"({"active":null,"confirmed":false,"launches":0,"staged":null,"bad":[]})");
        std::string z = make_zip({{"index.html", "<p>x</p>"}, {row.name, "data"}});
        // Each archive is signed for itself, so a refusal can only come from the entry name and
        // not from the signature.
        auto result = install(headers("0.3.0", key->sign(z, "version:0.3.0")), z);
        if (row.safe) {
            EXPECT_TRUE(result.ok()) << result.error();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "unsafe path in bundle: " + row.name);
            EXPECT_EQ(left(), (std::set<std::string>{"state.json"}));  // no .partial left
        }
    }
    // No entry may have landed next to the update folder either.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(BundleInstall, ArchivesWithoutATopLevelIndex) {
    // In turn: an index.html only in a subfolder, directories without files, and an archive with
    // no entries. The empty one is still a readable zip, so it fails for the missing page and not
    // as an invalid archive.
    const std::vector<std::vector<ZipEntry>> archives = {
        {{"app/index.html", "<p>x</p>"}},
        {{"a/", ""}, {"b/c/", ""}},
        {},
    };
    for (const auto& entries : archives) {
        std::string z = make_zip(entries);
        auto result = install(headers("0.3.0", key->sign(z, "version:0.3.0")), z);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "the bundle has no index.html");
        // The test writes no state.json itself, so the one expected here comes from the update
        // code.
        EXPECT_EQ(left(), (std::set<std::string>{"state.json"}));
    }
}

TEST_F(BundleInstall, NotAnArchive) {
    std::string z = "this is not a zip file";
    // The signature fits these bytes, so the check passes and the failure comes from reading the
    // archive.
    auto result = install(headers("0.3.0", key->sign(z, "version:0.3.0")), z);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid zip archive");
}

TEST(BundleZip, SizeLimitAtAndOneByteOver) {
    struct Row {
        const char* name;
        std::vector<ZipEntry> entries;
        bool fits;
    };
    // The limit is on the unpacked sizes of all files together, and a directory adds nothing: 1000
    // + 0 + 2000 is exactly 3000 and fits, while 1000 + 2001 is one too many.
    const std::uint64_t limit = 3000;
    const Row rows[] = {
        {"one file at the limit", {{"a", std::string(3000, 'a'), true}}, true},
        {"one file one byte over", {{"a", std::string(3001, 'a'), true}}, false},
        {"two files at the limit", {{"a", std::string(1000, 'a')}, {"d/", ""}, {"b", std::string(2000, 'b')}}, true},
        {"two files one byte over", {{"a", std::string(1000, 'a')}, {"b", std::string(2001, 'b'), true}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto result = extract_bundle(make_zip(row.entries), dir / "out", limit);
        EXPECT_EQ(result.ok(), row.fits);
        if (!row.fits) {
            EXPECT_EQ(result.error(), "the bundle is too large");
        }
    }
}

TEST(BundleZip, UnpacksFilesAndDirectoriesAndRefusesBadEntries) {
    TempDir dir;
    std::string crc_broken = make_zip({{"a.txt", "hello"}});
    // The entry is stored uncompressed, so its text can be found in the archive. Changing one
    // letter leaves the recorded checksum as it was, and the two no longer match.
    crc_broken[crc_broken.find("hello")] = 'j';
    std::string method = make_zip({{"a.txt", "hello"}});
    method[8] = 12;  // bzip2 in the local header
    // The local header starts the archive, so its method field is at byte 8. The central directory
    // comes after the file data, so its header is searched for by its signature, and the method is
    // 10 bytes into it. Both are changed so that the two records agree.
    method[method.find("PK\x01\x02", 0, 4) + 10] = 12;  // and in the central directory
    struct Row {
        const char* name;
        std::string zip;
        std::string error;
    };
    const Row rows[] = {
        {"checksum mismatch", crc_broken, "CRC mismatch in zip entry a.txt"},
        {"other method", method, "unsupported compression method 12 in zip entry a.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row unpacks into a folder of its own and uses the default size limit.
        auto result = extract_bundle(row.zip, dir / row.name);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), row.error);
    }
    auto ok = extract_bundle(make_zip({{"d/", ""}, {"d/e.txt", "deflated text", true}, {"empty", ""}}), dir / "ok");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(testing::read_text(dir / "ok" / "d" / "e.txt"), "deflated text");
    EXPECT_EQ(testing::read_text(dir / "ok" / "empty"), "");
}

TEST_F(BundleInstall, SameVersionTwiceReplacesTheDirectory) {
    ASSERT_TRUE(install(headers("0.3.0", *signature), *zip).ok());
    // A file that is not in the bundle: if the second install unpacked over the first, it would
    // still be there.
    testing::write_text(dir.path() / "web-updates" / "0.3.0" / "stray.txt", "x");
    auto again = install(headers("0.3.0", *signature), *zip);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(fs::exists(dir.path() / "web-updates" / "0.3.0" / "stray.txt"));
    // This file is not in the zip; the install writes it from the version and the API number.
    EXPECT_EQ(testing::read_text(dir.path() / "web-updates" / "0.3.0" / ".corvane-bundle.json"),
              R"({"version":"0.3.0","native_api":1})");
    EXPECT_EQ(left(), (std::set<std::string>{"state.json", "0.3.0/"}));
}

TEST_F(BundleInstall, AnOlderBundleReplacesANewerStagedOne) {
    std::string z4 = bundle_zip("0.4.0");
    ASSERT_TRUE(install(headers("0.4.0", key->sign(z4, "version:0.4.0")), z4).ok());
    EXPECT_EQ(updates->snapshot().staged, "0.4.0");
    // The version is compared with the one being served, 0.2.1, and not with the staged 0.4.0, so
    // going back to 0.3.0 is allowed. The folder of 0.4.0 must then go, as nothing names it any
    // more.
    auto result = install(headers("0.3.0", *signature), *zip);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(updates->snapshot().staged, "0.3.0");
    EXPECT_EQ(left(), (std::set<std::string>{"state.json", "0.3.0/"}));
}

TEST_F(BundleInstall, ApplyRefusesAStagedFolderThatWentAway) {
    ASSERT_TRUE(install(headers("0.3.0", *signature), *zip).ok());
    // The state still names 0.3.0 as staged, so apply() has to look at the folder and not trust
    // the state alone.
    fs::remove_all(dir.path() / "web-updates" / "0.3.0");
    auto applied = updates->apply();
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), "the staged web bundle 0.3.0 is missing or incomplete; check for updates again");
    EXPECT_FALSE(updates->snapshot().active.has_value());
    EXPECT_FALSE(updates->served_root()->get().has_value());
    // The version gives up its place, so that the next check fetches it anew.
    EXPECT_FALSE(updates->snapshot().staged.has_value());
    // The change must be on disk as well as in memory, or the next start would find the missing
    // version staged again.
    EXPECT_EQ(read_state_file(dir.path() / "web-updates" / "state.json"), updates->snapshot());
    EXPECT_EQ(updates->apply().error(), "no update is staged");
    // Installing again works because the version was only unstaged: had it been put on the "bad"
    // list, this would fail with "failed to start before".
    auto again = install(headers("0.3.0", *signature), *zip);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(updates->apply().ok());
}

TEST_F(BundleInstall, TheVersionsLeftForTheBuiltInClientStayDeclined) {
    std::string z4 = bundle_zip("0.4.0");
    const std::string sig4 = key->sign(z4, "version:0.4.0");
    ASSERT_TRUE(install(headers("0.3.0", *signature), *zip).ok());
    ASSERT_TRUE(updates->apply().ok());
    // Leaving the applied 0.3.0 makes it the declined version and removes its folder. From then on
    // a bundle must be newer than the declined version, so 0.3.0 itself is refused, although it is
    // newer than the built-in 0.2.1.
    updates->reset();
    EXPECT_EQ(updates->snapshot().declined, "0.3.0");
    EXPECT_EQ(install(headers("0.3.0", *signature), *zip).error(),
              "0.3.0 is not newer than 0.3.0, the version left for the built-in UI");
    EXPECT_EQ(left(), std::set<std::string>{"state.json"});

    // It stays declined across starts, and a newer version installs.
    updates = fresh();
    EXPECT_EQ(updates->snapshot().declined, "0.3.0");
    ASSERT_TRUE(install(headers("0.4.0", sig4), z4).ok());
    // Leaving a staged version declines it too: the newest left counts.
    updates->reset();
    EXPECT_EQ(updates->snapshot().declined, "0.4.0");
    // The limit has moved up to 0.4.0, and an equal version is not newer, so the bundle that
    // installed a moment ago is now refused.
    EXPECT_FALSE(install(headers("0.4.0", sig4), z4).ok());
    // Looks at the file itself, since the snapshot shows only what is in memory. The space after
    // the colon is part of the written format.
    EXPECT_NE(testing::read_text(dir.path() / "web-updates" / "state.json").find("\"declined\": \"0.4.0\""),
              std::string::npos);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

#ifdef CORVANE_DEFAULT_BUILD_HAS_NO_KEY
// Without a configured key the program trusts none: the test-only key is named by the
// tests' own configuration alone.
TEST(UpdateKey, ADefaultBuildHasNoUpdateKey) {
    std::string text = testing::read_text(CORVANE_DEFAULT_CONFIG_SOURCE);
    // The updater section is there but has no key, so the same "not configured" error is expected
    // as for a missing section.
    EXPECT_NE(text.find("\"updater\""), std::string::npos);
    EXPECT_EQ(text.find("\"pubkey\""), std::string::npos);
    // The temporary folder and the loaded WebUpdates both live until the end of this whole
    // statement, so they outlast the install. The headers are complete and the version is newer,
    // which lets the call get as far as the key check; the signature "x" and the one-byte body are
    // not valid and must not be what is reported.
    auto result = install_web_bundle(*WebUpdates::load(testing::TempDir().path() / "u", false, std::cerr),
                                     nlohmann::ordered_json::parse(R"({"updater":{"endpoints":[]}})"),
                                     {{"x-version", "0.3.0"}, {"x-signature", "x"}, {"x-native-api", "1"}}, true,
                                     Bytes{1});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "no updater public key configured");
}
#endif

}  // namespace
}  // namespace corvane
