/*
 * Takes the updater from release check to replaced program without a network. A fixture publishes
 * a JSON manifest and a package into an HTTP client in memory; an AppUpdater built over that
 * client, a recording installer and a generated signing key reads them back. The tests compare the
 * release found, the channel messages, the error texts and the bytes that were installed. The
 * later tests use the real installers on temporary folders, with a callback or a small script in
 * place of the privileged command.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The expected form drops the hour's leading zero, ends the fraction without spare zeros but with
// at least one digit, and gives the offset seconds: 19:05:07.120Z becomes 19:05:07.12 +00:00:00.
// Ten fraction digits come out as nine. A missing time or zone, month 13, 29 February outside a
// leap year and a dot without digits give no date.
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

// Compares the dumped text rather than parsed JSON, so a changed key order or a null that is left
// out fails the test.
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
    // The tables below fill this by position: {200, 10, {package}} is the status, the announced
    // length and the chunks, with breaks left false.
    struct Answer {
        long status = 200;
        // The Content-Length to announce, or nullopt for none. It is not compared with the chunks,
        // so a row can announce a huge body without holding one.
        std::optional<std::uint64_t> length;
        std::vector<std::string> chunks;
        bool breaks = false;  // the connection drops after the chunks
    };
    std::map<std::string, Answer> answers;
    // Addresses in the order they were asked for, noted before the lookup so that failed requests
    // count too.
    std::vector<std::string> requests;

    // Plays a transfer in a fixed order: size limit, head, chunks, then the possible break. When
    // on_head returns false the call ends as a success without chunks, so it is the caller that
    // must turn a refused status into an error.
    Result<void> get(const std::string& url, std::uint64_t max_body, const std::function<bool(const HttpHead&)>& on_head,
                     const std::function<void(std::string_view)>& on_chunk) override {
        requests.push_back(url);
        auto it = answers.find(url);
        if (it == answers.end()) return fail("the download failed: Couldn't connect to server");
        const Answer& a = it->second;
        // Only an announced length is held against the limit, and it fails before the head or any
        // chunk is passed on.
        if (a.length && *a.length > max_body) return fail("the response is larger than " + std::to_string(max_body) + " bytes");
        if (!on_head(HttpHead{a.status, "", a.length})) return {};
        for (const auto& c : a.chunks) on_chunk(c);
        // The chunks have already been handed over, so a caller sees progress first and the error
        // afterwards.
        if (a.breaks) return fail("the download failed: Transferred a partial file");
        return {};
    }
};

// Keeps messages as dumped text, so that tests can compare their order and their exact JSON at
// once.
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

// The keys are made once and shared by the whole suite, while http, installer and channel are new
// for each test, so no answer or message passes from one test to another.
class AppUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // sodium_init gives 1 when the library is already initialised, so only a negative result
        // is a failure.
        ASSERT_GE(sodium_init(), 0);
        // Comes before the keys, which are built on its path.
        keys = new TempDir;
        key = new MinisignKey(keys->path(), "release");
        other = new MinisignKey(keys->path(), "other");
        // This configuration comes from key alone, so a package signed by other has to be refused.
        plugins = new json(key->plugins());
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        delete plugins;
        delete keys;
    }

    // Puts a release on the fake server, replacing the previous manifest and package. Fields in
    // extra, such as notes or pub_date, join the manifest's top level. The signature is stored as
    // given, which lets a test publish a wrong one.
    void publish(const std::string& version, const std::string& package, const std::string& signature,
                 json extra = json::object()) {
        json m = {{"version", version}};
        for (auto& [k, v] : extra.items()) m[k] = v;
        // An entry under another name does not count: a manifest that lists just darwin-aarch64
        // gives the "not found" error in CheckAnswers.
        m["platforms"] = {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}};
        http.answers[kEndpoint] = {200, std::nullopt, {m.dump()}};
        http.answers[kPackageUrl] = {200, package.size(), {package}};
    }

    // Makes a new updater for each call, posing as version 0.2.2, so 0.3.0 is an update while
    // 0.2.2 and 0.1.0 are not. It receives pointers to the fixture's objects, which outlive it.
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
    // Two layers: ok() says that the check worked, has_value() that it found a newer release.
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(app_update_info(**found).dump(),
              R"({"version":"0.3.0","currentVersion":"0.2.2","notes":"Faster","date":"2025-03-01 9:05:00.0 +00:00:00"})");

    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string endpoint;
        std::string error;  // empty: no update
    };
    // An arrange step changes the server for the rows after it as well, so a row that depends on
    // the manifest sets its own. The two rows with an empty step fail on the address itself. An
    // unreadable pub_date spoils the whole manifest instead of being dropped.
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
            // Compares just as much text as the row gives, so "invalid update URL: " matches
            // whatever detail follows it.
            EXPECT_EQ(r.error().substr(0, row.error.size()), row.error);
        }
    }
}

TEST_F(AppUpdate, ProgressMessages) {
    const std::string package = "abcdefghij";
    const std::string sig = key->sign(package, "version:0.3.0");
    const std::string started10 = R"({"event":"started","data":{"total":10}})";
    const std::string started_null = R"({"event":"started","data":{"total":null}})";
    // The number is the running total and not the size of a chunk: abc, defg, hij report 3, 7 and
    // 10.
    auto progress = [](int n) { return R"({"event":"progress","data":{"downloaded":)" + std::to_string(n) + "}}"; };
    const std::string finished = R"({"event":"finished"})";
    struct Row {
        const char* name;
        FakeHttp::Answer answer;
        std::vector<std::string> messages;
        std::string error;  // empty: installed
    };
    // The started message comes with the first chunk, so an empty body and a 404 have none. The
    // finished message means that the download ended, not that the package was accepted: a changed
    // byte still gets it, since the signature is checked afterwards, while a broken transfer does
    // not.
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
        // The signature is right in every row, so a failure must come from the answer put in place
        // next.
        publish("0.3.0", package, sig);
        // Must follow publish, which stores its own answer at the same address.
        http.answers[kPackageUrl] = row.answer;
        // The installer lives through the whole table; without this, a package from an earlier row
        // would upset the checks below.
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
            // A package that failed to arrive whole or to verify must never reach the installer.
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
    // Base64 of something else and text that is not base64 share one message. The last row passes
    // sign an extra flag and is still accepted, as it names the right version.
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

// install is given the endpoint and no earlier result, so it fetches the manifest itself and may
// find that nothing is newer than the running 0.2.2.
TEST_F(AppUpdate, InstallChecksAgainAndRefusesPlainPackageAddresses) {
    publish("0.2.2", "x", key->sign("x", "version:0.2.2"));
    auto none = updater().install(kEndpoint, &channel);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no update is available");

    // The signature is not a real one, which makes no difference: the plain http address is
    // refused before a download could lead to verification.
    json m = {{"version", "0.3.0"},
              {"platforms", {{"linux-x86_64", {{"url", "http://updates.test/p"}, {"signature", "s"}}}}}};
    http.answers[kEndpoint] = {200, std::nullopt, {m.dump()}};
    auto plain = updater().install(kEndpoint, &channel);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "The update package address must use a secure protocol like `https`.");
    EXPECT_EQ(http.requests.back(), kEndpoint);  // the package was never asked for
    // Covers both attempts, as they share this channel.
    EXPECT_TRUE(channel.messages.empty());
}

TEST(PackageInstallers, ExecutableIsReplacedInPlace) {
    TempDir dir;
    fs::path exe = dir / "corvane-desktop";
    testing::write_text(exe, "old program");
    ExecutableInstaller installer(exe);
    // The content is never run here; it is just compared byte for byte.
    std::string next = "#!/bin/sh\necho new\n";
    ASSERT_TRUE(installer.install(Bytes(next.begin(), next.end())).ok());
    EXPECT_EQ(testing::read_text(exe), next);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type. The new program must be
    // executable by everyone and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // No temporary copy may stay beside the program.
    EXPECT_EQ(testing::entries(dir.path()), (std::set<std::string>{"corvane-desktop"}));

    // With no folder to write into, the installation must report an error.
    ExecutableInstaller nowhere(dir / "missing-dir" / "corvane-desktop");
    auto failed = nowhere.install(Bytes{1, 2, 3});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to install package");
}

// A leftover is a regular, unlocked file named with a dot, the program's name, ".update-" and six
// letters or digits. Each look-alike breaks one condition: five or seven characters, a dot among
// the six, no leading dot, another program's name, an added ending, a folder, a link, or a held
// lock.
TEST(PackageInstallers, LeftoversOfAKilledInstallationGo) {
    TempDir dir;
    fs::path exe = dir / "corvane-desktop";
    testing::write_text(exe, "old program");
    testing::write_text(dir / "elsewhere.txt", "not ours");
    // What installations killed halfway leave, and names that only look alike.
    for (const char* name : {".corvane-desktop.update-AbC123", ".corvane-desktop.update-zz9ZZ9"})
        testing::write_text(dir / name, std::string(4096, 'x'));
    for (const char* name : {".corvane-desktop.update-AbC12", ".corvane-desktop.update-AbC1234",
                             ".corvane-desktop.update-Ab.123", "corvane-desktop.update-AbC123",
                             ".other.update-AbC123", ".corvane-desktop.update-AbC123.deb"})
        testing::write_text(dir / name, "keep");
    fs::create_directory(dir / ".corvane-desktop.update-Dir000");
    // The link has to stay and its target has to keep its text, which is checked after the
    // clean-up.
    fs::create_symlink(dir / "elsewhere.txt", dir / ".corvane-desktop.update-Link00");
    // One that another installation is writing right now: it holds the lock.
    testing::write_text(dir / ".corvane-desktop.update-Busy00", "being written");
    Fd busy(::open((dir / ".corvane-desktop.update-Busy00").c_str(), O_RDONLY | O_CLOEXEC));
    // A flock belongs to the open file description, so this one also conflicts with a lock tried
    // through another open in the same process.
    ASSERT_EQ(::flock(busy.get(), LOCK_EX | LOCK_NB), 0);

    // Folders are listed with a trailing slash, hence Dir000/.
    const std::set<std::string> kept = {"corvane-desktop",
                                        "elsewhere.txt",
                                        ".corvane-desktop.update-AbC12",
                                        ".corvane-desktop.update-AbC1234",
                                        ".corvane-desktop.update-Ab.123",
                                        "corvane-desktop.update-AbC123",
                                        ".other.update-AbC123",
                                        ".corvane-desktop.update-AbC123.deb",
                                        ".corvane-desktop.update-Dir000/",
                                        ".corvane-desktop.update-Link00",
                                        ".corvane-desktop.update-Busy00"};
    ExecutableInstaller installer(exe);
    installer.remove_leftovers();  // as at start
    EXPECT_EQ(testing::entries(dir.path()), kept);
    EXPECT_EQ(testing::read_text(dir / "elsewhere.txt"), "not ours");

    // Before an installation too; its own copy is gone once it is the program.
    testing::write_text(dir / ".corvane-desktop.update-Again1", std::string(4096, 'x'));
    std::string next = "#!/bin/sh\necho new\n";
    ASSERT_TRUE(installer.install(Bytes(next.begin(), next.end())).ok());
    // The set has neither Again1 nor a new temporary name, so this shows both that the old
    // leftover went and that the installation cleaned up after itself.
    EXPECT_EQ(testing::entries(dir.path()), kept);
    EXPECT_EQ(testing::read_text(exe), next);

    // Once the other installation has let go, its copy is a leftover as well.
    busy.close_checked();
    // Closing the descriptor released the lock, and Busy00 now counts as a leftover like the
    // others.
    installer.remove_leftovers();
    std::set<std::string> after = kept;
    after.erase(".corvane-desktop.update-Busy00");
    EXPECT_EQ(testing::entries(dir.path()), after);
}

// The callback takes the place of running the command: it records the arguments and the input and
// answers with the row's status, so no dialog opens and nothing is installed.
TEST(PackageInstallers, DebianPackageGoesThroughTheSystemsAuthentication) {
    struct Row {
        int status;
        std::string error;
    };
    // An ordinary user goes through pkexec, while root starts the shell directly; the expectations
    // follow whoever runs the tests.
    const bool root = ::geteuid() == 0;
    // pkexec uses 126 and 127 for a dismissed or refused authentication, so they get their own
    // message when it is in the command. For root the same numbers are ordinary failures, as are
    // 1, 3 and -1.
    const Row rows[] = {
        {0, ""},
        {126, root ? "Failed to install .deb package" : "Authentication failed or was cancelled"},
        {127, root ? "Failed to install .deb package" : "Authentication failed or was cancelled"},
        {1, "Failed to install .deb package"},
        {3, "Failed to install .deb package"},
        {-1, "Failed to install .deb package"},
    };
    const Bytes package{'d', 'e', 'b'};
    for (const Row& row : rows) {
        std::vector<std::string> seen;
        Bytes input;
        DebInstaller installer([&](const std::vector<std::string>& argv, const Bytes& in) {
            seen = argv;
            input = in;
            return row.status;
        });
        auto r = installer.install(package);
        // Stops the test here, because seen[0] and seen.back() need a filled list.
        ASSERT_GE(seen.size(), 5u);
        EXPECT_EQ(seen[0], root ? "/bin/sh" : "pkexec");
        // The digest travels as the last argument, apart from the bytes on standard input, which
        // gives the privileged step something to compare them with.
        EXPECT_EQ(seen.back(), sha256_hex(package));
        EXPECT_EQ(input, package);  // the verified bytes themselves, not a file's name
        EXPECT_EQ(r.ok(), row.error.empty());
        if (!r.ok()) {
            EXPECT_EQ(r.error(), row.error);
        }
    }
}

// The privileged step itself, run for real with a stand-in for dpkg: it installs exactly
// the bytes that were verified, from a folder of its own that it removes afterwards.
TEST(PackageInstallers, DebianPackageStepInstallsOnlyTheVerifiedBytes) {
    TempDir dir;
    fs::path bin = dir / "bin", work = dir / "tmp", seen = dir / "seen.deb";
    fs::create_directories(bin);
    fs::create_directories(work);
    // This dpkg exits with 9 unless it is called with -i and can copy the package to SEEN. It
    // lists the package's folder while that still exists, since the folder is gone once the step
    // has ended, and then exits with the status that the row asks for.
    testing::write_text(bin / "dpkg", "#!/bin/sh\n[ \"$1\" = -i ] || exit 9\ncp \"$2\" \"$SEEN\" || exit 9\n"
                                      "ls -ld \"$(dirname \"$2\")\" > \"$SEEN.dir\"\nexit \"$DPKG_STATUS\"\n");
    // Without execute permission the search through PATH would pass over this script and go on to
    // the system's folders.
    fs::permissions(bin / "dpkg", fs::perms::owner_all);

    // The field installs says whether dpkg was reached and ok whether the installation succeeded;
    // a failing dpkg gives the first without the second.
    struct Row {
        const char* name;
        int dpkg_status;
        bool tamper;  // the bytes change on their way to the privileged step
        bool installs;
        bool ok;
    };
    const Row rows[] = {
        {"installs", 0, false, true, true},
        {"dpkg fails", 2, false, true, false},
        {"changed bytes", 0, true, false, false},
    };
    const Bytes package(200000, 'p');  // more than a pipe holds at once
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy from the row before would make it look as if dpkg had been reached.
        fs::remove(seen);
        DebInstaller installer([&](const std::vector<std::string>& argv, const Bytes& in) {
            // Drops pkexec where present, so the rest of the command runs as the current user and
            // asks for no password.
            std::vector<std::string> command(argv.begin() + (argv[0] == "pkexec" ? 1 : 0), argv.end());
            std::vector<std::string> env_argv = {"env",
                                                 "PATH=" + bin.string() + ":/usr/bin:/bin",
                                                 "TMPDIR=" + work.string(),
                                                 "SEEN=" + seen.string(),
                                                 "DPKG_STATUS=" + std::to_string(row.dpkg_status)};
            env_argv.insert(env_argv.end(), command.begin(), command.end());
            Bytes sent = in;
            // By now the digest is fixed in argv, so changing the last byte from p to X makes the
            // input differ from what was verified.
            if (row.tamper) sent.back() = 'X';
            return run_and_wait(env_argv, &sent);
        });
        auto r = installer.install(package);
        EXPECT_EQ(r.ok(), row.ok);
        EXPECT_EQ(fs::exists(seen), row.installs);
        if (row.installs) {
            auto got = read_file(seen);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, package);
            // A folder that only its owner can enter.
            EXPECT_EQ(testing::read_text(seen.string() + ".dir").substr(0, 10), "drwx------");
        }
        // Holds for all three rows, so the step must also clean up when dpkg fails or the bytes
        // are refused.
        EXPECT_TRUE(fs::is_empty(work));  // its folder is gone
    }
}

TEST(PackageInstallers, CommandThatStopsReadingEndsNormally) {
    // The writer meets a closed pipe: an exit status, not the end of this program.
    const Bytes big(1 << 20, 'b');
    // The shell exits without reading any of the 1 MiB, more than a pipe holds by default, and its
    // status 4 must still come through.
    EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "exit 4"}, &big), 4);
    // Here the reader stops after 10 bytes, so the pipe closes partway through; a write cut short
    // does not turn status 0 into a failure.
    EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "head -c 10 >/dev/null; exit 0"}, &big), 0);
    // A program that cannot be started gives -1, which no exit status can be mistaken for, as
    // those run from 0 to 255.
    EXPECT_EQ(run_and_wait({"/nonexistent/program"}, &big), -1);
}

}  // namespace
}  // namespace corvane
