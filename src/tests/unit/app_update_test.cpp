#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <sstream>

#include "app_update/app_updater.hpp"
#include "test_support.hpp"
#include "update_fixtures.hpp"
#include "web_update/minisign.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using json = nlohmann::ordered_json;
using testing::MinisignKey;
using testing::TempDir;

TEST(ReleaseDate, Rendering) {
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
        {"2025-03-01T19:05:07.120Z", "2025-03-01 19:05:07.12 +00:00:00"},
        {"2025-03-01T00:00:00.000000001+02:30", "2025-03-01 0:00:00.000000001 +02:30:00"},
        {"2025-03-01T23:59:59.1234567891-05:00", "2025-03-01 23:59:59.123456789 -05:00:00"},
        {"2024-02-29T12:00:00z", "2024-02-29 12:00:00.0 +00:00:00"},
        {"2025-02-29T12:00:00Z", std::nullopt},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T09:05:00", std::nullopt},
        {"2025-13-01T09:05:00Z", std::nullopt},
        {"2025-03-01T09:05:00.Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(render_release_date(in), out) << in;
}

TEST(AppUpdateInfo, KeysInOrderWithNullsWrittenOut) {
    AppRelease r{"0.3.0", "0.2.2", std::nullopt, std::nullopt, "https://x", "sig"};
    EXPECT_EQ(app_update_info(r).dump(), R"({"version":"0.3.0","currentVersion":"0.2.2","notes":null,"date":null})");
    r.notes = "Faster";
    r.date = "2025-03-01 9:05:00.0 +00:00:00";
    EXPECT_EQ(app_update_info(r).dump(),
              R"({"version":"0.3.0","currentVersion":"0.2.2","notes":"Faster","date":"2025-03-01 9:05:00.0 +00:00:00"})");
}

// A web server in memory: one answer per address, its body in the given chunks.
struct FakeHttp : HttpClient {
    struct Answer {
        long status = 200;
        std::optional<std::uint64_t> length;
        std::vector<std::string> chunks;
        bool breaks = false;  // the connection drops after the chunks
    };
    std::map<std::string, Answer> answers;
    std::vector<std::string> requests;

    Result<void> get(const std::string& url, std::uint64_t max_body, const std::function<bool(const HttpHead&)>& on_head,
                     const std::function<void(std::string_view)>& on_chunk) override {
        requests.push_back(url);
        auto it = answers.find(url);
        if (it == answers.end()) return fail("the download failed: Couldn't connect to server");
        const Answer& a = it->second;
        if (a.length && *a.length > max_body) return fail("the response is larger than " + std::to_string(max_body) + " bytes");
        if (!on_head(HttpHead{a.status, "", a.length})) return {};
        for (const auto& c : a.chunks) on_chunk(c);
        if (a.breaks) return fail("the download failed: Transferred a partial file");
        return {};
    }
};

struct RecordingChannel : Channel {
    std::vector<std::string> messages;
    void send(const json& m) override { messages.push_back(m.dump()); }
};

struct FakeInstaller : PackageInstaller {
    std::vector<std::string> installed;
    std::optional<std::string> failure;
    std::string_view platform() const override { return kPlatformExecutable; }
    Result<void> install(const Bytes& p) override {
        if (failure) return fail(*failure);
        installed.emplace_back(p.begin(), p.end());
        return {};
    }
};

const std::string kEndpoint = "https://updates.test/desktop/latest.json";
const std::string kPackageUrl = "https://updates.test/desktop/corvane-desktop-0.3.0";

class AppUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        keys = new TempDir;
        key = new MinisignKey(keys->path(), "release");
        other = new MinisignKey(keys->path(), "other");
        plugins = new json(key->plugins());
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        delete plugins;
        delete keys;
    }

    void publish(const std::string& version, const std::string& package, const std::string& signature,
                 json extra = json::object()) {
        json m = {{"version", version}};
        for (auto& [k, v] : extra.items()) m[k] = v;
        m["platforms"] = {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}};
        http.answers[kEndpoint] = {200, std::nullopt, {m.dump()}};
        http.answers[kPackageUrl] = {200, package.size(), {package}};
    }

    AppUpdater updater() { return AppUpdater{plugins, "0.2.2", &http, &installer}; }

    static inline TempDir* keys;
    static inline MinisignKey* key;
    static inline MinisignKey* other;
    static inline json* plugins;
    FakeHttp http;
    FakeInstaller installer;
    RecordingChannel channel;
};

TEST_F(AppUpdate, CheckAnswers) {
    const std::string package = "new program";
    const std::string sig = key->sign(package, "version:0.3.0");
    publish("0.3.0", package, sig, {{"notes", "Faster"}, {"pub_date", "2025-03-01T09:05:00Z"}});
    auto found = updater().check(kEndpoint);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(app_update_info(**found).dump(),
              R"({"version":"0.3.0","currentVersion":"0.2.2","notes":"Faster","date":"2025-03-01 9:05:00.0 +00:00:00"})");

    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string endpoint;
        std::string error;  // empty: no update
    };
    const Row rows[] = {
        {"same version", [&] { publish("0.2.2", package, sig); }, kEndpoint, ""},
        {"older version", [&] { publish("0.1.0", package, sig); }, kEndpoint, ""},
        {"http endpoint", [] {}, "http://updates.test/desktop/latest.json",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"not a URL", [] {}, "not a url", "invalid update URL: "},
        {"not JSON", [&] { http.answers[kEndpoint] = {200, std::nullopt, {"<html>"}}; }, kEndpoint,
         "Could not fetch a valid release JSON from the remote"},
        {"404", [&] { http.answers[kEndpoint] = {404, std::nullopt, {"missing"}}; }, kEndpoint,
         "Could not fetch a valid release JSON from the remote"},
        {"bad date", [&] { publish("0.3.0", package, sig, {{"pub_date", "soon"}}); }, kEndpoint,
         "Could not fetch a valid release JSON from the remote"},
        {"no platform entry",
         [&] {
             http.answers[kEndpoint] = {200, std::nullopt, {R"({"version":"0.3.0","platforms":{"darwin-aarch64":{}}})"}};
         },
         kEndpoint, "the platform `linux-x86_64` was not found in the response `platforms` object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        auto r = updater().check(row.endpoint);
        if (row.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().substr(0, row.error.size()), row.error);
        }
    }
}

TEST_F(AppUpdate, ProgressMessages) {
    const std::string package = "abcdefghij";
    const std::string sig = key->sign(package, "version:0.3.0");
    const std::string started10 = R"({"event":"started","data":{"total":10}})";
    const std::string started_null = R"({"event":"started","data":{"total":null}})";
    auto progress = [](int n) { return R"({"event":"progress","data":{"downloaded":)" + std::to_string(n) + "}}"; };
    const std::string finished = R"({"event":"finished"})";
    struct Row {
        const char* name;
        FakeHttp::Answer answer;
        std::vector<std::string> messages;
        std::string error;  // empty: installed
    };
    const Row rows[] = {
        {"one chunk", {200, 10, {package}}, {started10, progress(10), finished}, ""},
        {"no Content-Length", {200, std::nullopt, {"abc", "defg", "hij"}},
         {started_null, progress(3), progress(7), progress(10), finished}, ""},
        {"empty body", {200, 0, {}}, {finished}, "The signature verification failed"},
        {"broken download", {200, 10, {"abc", "def"}, true}, {started10, progress(3), progress(6)},
         "the download failed: Transferred a partial file"},
        {"404", {404, 9, {"not found"}}, {}, "Download request failed with status: 404 Not Found"},
        {"changed byte", {200, 10, {"abcdefghiJ"}}, {started10, progress(10), finished},
         "The signature verification failed"},
        {"larger than the cap", {200, MAX_APP_PACKAGE_BYTES + 1, {}}, {},
         "the response is larger than 1073741824 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        publish("0.3.0", package, sig);
        http.answers[kPackageUrl] = row.answer;
        installer.installed.clear();
        RecordingChannel ch;
        auto r = updater().install(kEndpoint, &ch);
        EXPECT_EQ(ch.messages, row.messages);
        if (row.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(installer.installed, std::vector<std::string>{package});
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), row.error);
            EXPECT_TRUE(installer.installed.empty());
        }
    }
}

TEST_F(AppUpdate, SignatureRules) {
    const std::string package = "new program";
    struct Row {
        const char* name;
        std::string signature;
        std::string error;
    };
    const Row rows[] = {
        {"another key", other->sign(package, "version:0.3.0"),
         "The signature was created with a different key than the one provided"},
        {"not minisign", encode_base64("hello"), "Invalid encoding in minisign data"},
        {"not base64", "%%", "Invalid encoding in minisign data"},
        {"signed for another version", key->sign(package, "version:0.2.9"),
         "The update was signed for version 0.2.9 but the update endpoint announced version 0.3.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"no version", key->sign(package, "timestamp:1\tfile:x"),
         "The update's signature does not name the version it was signed for, which the signed-version rule "
         "requires. The release must be signed again with its version and published again, or the rule turned off."},
        {"legacy form", key->sign(package, "version:0.3.0", true), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        publish("0.3.0", package, row.signature);
        installer.installed.clear();
        auto r = updater().install(kEndpoint, &channel);
        if (row.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), row.error);
            EXPECT_TRUE(installer.installed.empty());
        }
    }
}

TEST_F(AppUpdate, InstallChecksAgainAndRefusesPlainPackageAddresses) {
    publish("0.2.2", "x", key->sign("x", "version:0.2.2"));
    auto none = updater().install(kEndpoint, &channel);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no update is available");

    json m = {{"version", "0.3.0"},
              {"platforms", {{"linux-x86_64", {{"url", "http://updates.test/p"}, {"signature", "s"}}}}}};
    http.answers[kEndpoint] = {200, std::nullopt, {m.dump()}};
    auto plain = updater().install(kEndpoint, &channel);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "The update package address must use a secure protocol like `https`.");
    EXPECT_EQ(http.requests.back(), kEndpoint);  // the package was never asked for
    EXPECT_TRUE(channel.messages.empty());
}

TEST(PackageInstallers, ExecutableIsReplacedInPlace) {
    TempDir dir;
    fs::path exe = dir / "corvane-desktop";
    testing::write_text(exe, "old program");
    ExecutableInstaller installer(exe);
    std::string next = "#!/bin/sh\necho new\n";
    ASSERT_TRUE(installer.install(Bytes(next.begin(), next.end())).ok());
    EXPECT_EQ(testing::read_text(exe), next);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(testing::entries(dir.path()), (std::set<std::string>{"corvane-desktop"}));

    ExecutableInstaller nowhere(dir / "missing-dir" / "corvane-desktop");
    auto failed = nowhere.install(Bytes{1, 2, 3});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to install package");
}

TEST(PackageInstallers, DebianPackageGoesThroughTheSystemsAuthentication) {
    TempDir dir;
    struct Row {
        int status;
        std::string error;
    };
    const bool root = ::geteuid() == 0;
    const Row rows[] = {
        {0, ""},
        {126, root ? "Failed to install .deb package" : "Authentication failed or was cancelled"},
        {127, root ? "Failed to install .deb package" : "Authentication failed or was cancelled"},
        {1, "Failed to install .deb package"},
        {-1, "Failed to install .deb package"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> seen;
        std::string content;
        DebInstaller installer(
            [&](const std::vector<std::string>& argv) {
                seen = argv;
                content = testing::read_text(argv.back());
                return row.status;
            },
            dir.path());
        auto r = installer.install(Bytes{'d', 'e', 'b'});
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen[0], root ? "dpkg" : "pkexec");
        EXPECT_EQ(content, "deb");
        EXPECT_EQ(r.ok(), row.error.empty());
        if (!r.ok()) {
            EXPECT_EQ(r.error(), row.error);
        }
        EXPECT_TRUE(fs::is_empty(dir.path()));  // the package file goes afterwards
    }
}

}  // namespace
}  // namespace corvane
