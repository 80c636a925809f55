// The web-update commands as the page sends them: one after another without waiting for
// the answers, while an install is still verifying and unpacking. Each table row runs many
// rounds over a real web-updates folder; every round must end as if the commands had run
// one at a time, in the order they were sent.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>

#include "lib/commands.hpp"
#include "test_support.hpp"
#include "update_fixtures.hpp"
#include "web_update/bundle_meta.hpp"
#include "web_update/state_file.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace generated {
// Declared outside the unnamed namespace; inside it, the name would mean a separate variable with
// internal linkage.
extern const std::string_view kConfigText;
}
namespace {

using json = nlohmann::ordered_json;
using testing::MinisignKey;
using testing::TempDir;

// An answer that may come from any thread; `wait` gives up after a deadline.
struct AwaitedReply : Reply {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> answer;
    // The prefix folds success and failure into one string, so a row can list its expected answers
    // as plain text.
    void ok(std::string s) override { set("ok:" + s); }
    void err(std::string s) override { set("err:" + s); }
    void set(std::string s) {
        {
            // The lock ends before the notification, so a woken waiter does not run straight into
            // a held mutex.
            std::lock_guard lock(mutex);
            answer = std::move(s);
        }
        arrived.notify_all();
    }
    std::string wait() {
        std::unique_lock lock(mutex);
        // The predicate covers an answer that came before the wait began, and wake-ups without
        // one. On a timeout the returned text matches no expected answer, so the test fails
        // instead of hanging.
        if (!arrived.wait_for(lock, std::chrono::seconds(60), [this] { return answer.has_value(); }))
            return "no answer within a minute";
        return *answer;
    }
};

// A bundle large enough that its install is still running when the next command arrives.
std::string bundle_zip(const std::string& version) {
    // 40 files of 64 KiB make 2.5 MiB to unpack, yet each repeats a single letter, so the archive
    // itself stays small. The letters wrap round after 26 files.
    std::vector<testing::ZipEntry> entries{{"index.html", "<!doctype html><p>" + version + "</p>"}};
    for (int i = 0; i < 40; ++i)
        entries.push_back({"assets/f" + std::to_string(i) + ".bin", std::string(64 * 1024, char('a' + i % 26)), true});
    return testing::make_zip(entries);
}

struct Sent {
    std::string command;
    std::string version;  // the bundle of an install
};

// `answers` follows the order of `sent`, one for each command. `after` must match both the memory
// and the file, and `left` lists the folder with a slash after directories.
struct Row {
    const char* name;
    std::string initial;  // state.json before the round; empty: none
    std::vector<std::string> initial_bundles;
    std::vector<Sent> sent;
    std::vector<std::string> answers;
    StateFile after;
    std::set<std::string> left;
};

// Keys, archives and signatures are made once for the suite and shared, since each signature means
// running minisign; the rounds just read them.
class UpdateRace : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Zero or one are both fine, as one means that the library was already initialised.
        ASSERT_GE(sodium_init(), 0);
        keys = new TempDir;
        key = new MinisignKey(keys->path(), "race");
        for (const char* v : {"0.3.0", "0.4.0"}) {
            zips[v] = bundle_zip(v);
            // The trusted comment is covered by the signature and names the version, which matters
            // because the settings used here have `requireSignedVersion` on.
            signatures[v] = key->sign(zips[v], std::string("timestamp:1\tversion:") + v);
        }
    }
    static void TearDownTestSuite() {
        delete key;
        delete keys;
    }

    static inline TempDir* keys;
    static inline MinisignKey* key;
    static inline std::map<std::string, std::string> zips, signatures;
};

// The manifest carries the directory's own version and the current native level, so loading does
// not drop the bundle.
void make_bundle(const fs::path& dir, const std::string& version) {
    testing::write_text(dir / version / "index.html", "<p>" + version + "</p>");
    testing::write_text(dir / version / std::string(kBundleMetaFile), serialize_bundle_meta({version, NATIVE_API}));
}

TEST_F(UpdateRace, CommandsSentDuringAnInstallRunInTheOrderSent) {
    const std::string status_head = R"(ok:{"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1",)";
    const std::string confirmed_030 = R"({"active":"0.3.0","confirmed":true,"launches":0,"staged":null,"bad":[]})";
    // In the confirm row the first confirm meets 0.3.0, which is confirmed already, and changes
    // nothing. Apply then makes 0.4.0 active with one launch, and the second confirm sets it to
    // confirmed with zero launches. The 0.3.0 folder stays, as no load follows. In the last row
    // the reset leaves 0.3.0 declined, so installing it again is refused as not newer.
    const Row rows[] = {
        {"reset during an install", "", {}, {{"web_update_install", "0.3.0"}, {"web_update_reset", ""}},
         {R"(ok:"0.3.0")", "ok:null"}, StateFile{std::nullopt, false, 0, std::nullopt, {}, "0.3.0"}, {"state.json"}},
        {"apply during an install", "", {}, {{"web_update_install", "0.3.0"}, {"web_update_apply", ""}},
         {R"(ok:"0.3.0")", "ok:null"}, StateFile{"0.3.0", false, 1, std::nullopt, {}}, {"state.json", "0.3.0/"}},
        {"confirm during an install", confirmed_030, {"0.3.0"},
         {{"web_update_install", "0.4.0"}, {"web_update_confirm", ""}, {"web_update_apply", ""},
          {"web_update_confirm", ""}},
         {R"(ok:"0.4.0")", "ok:null", "ok:null", "ok:null"}, StateFile{"0.4.0", true, 0, std::nullopt, {}},
         {"state.json", "0.3.0/", "0.4.0/"}},
        {"status during an install", "", {}, {{"web_update_install", "0.3.0"}, {"web_update_status", ""}},
         {R"(ok:"0.3.0")", status_head + R"("webVersion":"0.2.1","fromUpdate":false,"staged":"0.3.0","dev":false,)"
                                         R"("portable":false,"declined":null,"cannotUpdate":null})"},
         StateFile{std::nullopt, false, 0, "0.3.0", {}}, {"state.json", "0.3.0/"}},
        {"two installs", "", {}, {{"web_update_install", "0.3.0"}, {"web_update_install", "0.4.0"}},
         {R"(ok:"0.3.0")", R"(ok:"0.4.0")"}, StateFile{std::nullopt, false, 0, "0.4.0", {}},
         {"state.json", "0.4.0/"}},
        {"install, apply, confirm, reset", "", {},
         {{"web_update_install", "0.3.0"}, {"web_update_apply", ""}, {"web_update_confirm", ""},
          {"web_update_reset", ""}, {"web_update_install", "0.3.0"}},
         {R"(ok:"0.3.0")", "ok:null", "ok:null", "ok:null",
          "err:0.3.0 is not newer than 0.3.0, the version left for the built-in UI"},
         StateFile{std::nullopt, false, 0, std::nullopt, {}, "0.3.0"}, {"state.json"}},
    };
    AppConfig config = *parse_app_config(generated::kConfigText);
    // Swaps in the test key, so that the signatures made above verify against the configuration.
    config.plugins = key->plugins();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < 15; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            TempDir tmp;
            const fs::path dir = tmp / "web-updates";
            if (!row.initial.empty()) testing::write_text(dir / "state.json", row.initial);
            for (const auto& v : row.initial_bundles) make_bundle(dir, v);
            std::ostringstream diagnostics;
            // Loaded after the state and bundles are in place, since loading is what reads them
            // and removes folders the state does not name.
            CommandEnv env{&config, WebUpdates::load(dir, false, diagnostics)};

            // Sent one after another, as the main thread delivers them, without waiting.
            std::vector<std::shared_ptr<AwaitedReply>> replies;
            for (const Sent& sent : row.sent) {
                auto reply = std::make_shared<AwaitedReply>();
                CommandCall call;
                call.name = sent.command;
                call.reply = reply;
                // Just installs carry a version; they send the archive as a raw body and the rest
                // as headers. Other commands go out with neither.
                if (!sent.version.empty()) {
                    const std::string& zip = zips[sent.version];
                    call.raw = true;
                    call.body = Bytes(zip.begin(), zip.end());
                    call.headers = {{"x-version", sent.version},
                                    {"x-signature", signatures[sent.version]},
                                    {"x-native-api", "1"}};
                }
                ASSERT_TRUE(invoke_handler(call, env));
                replies.push_back(reply);
            }
            std::vector<std::string> answers;
            // Waiting starts once all commands are sent. Waiting inside the loop above would run
            // them one by one and test nothing about their order.
            for (auto& reply : replies) answers.push_back(reply->wait());
            EXPECT_EQ(answers, row.answers);
            // Comparing the written form covers all fields, and a failure prints readable text.
            const std::string want = serialize_state_file(row.after);
            EXPECT_EQ(serialize_state_file(env.updates->snapshot()), want);
            // What is on disk is what the next start reads.
            EXPECT_EQ(testing::read_text(dir / "state.json"), want);
            EXPECT_EQ(testing::entries(dir), row.left);
            // Stops at the first failing round, so that its messages are not buried under repeats.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace corvane
