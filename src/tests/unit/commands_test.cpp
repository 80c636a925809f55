/*
 * Drives the commands a page can call, from name and JSON arguments to the recorded answer. call()
 * builds a CommandCall with a RecordedReply, hands it to invoke_handler together with the
 * fixture's CommandEnv, and then waits in settle() for the update thread before it reads the
 * answers. Printing and restarting go to fakes that count their calls, and tasks run at once on
 * the calling thread unless a test replaces env.spawn. Some tests skip the dispatch and call
 * web_update_status or channel_id directly.
 */
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "lib/commands.hpp"
#include "test_support.hpp"
#include "web_update/bundle_meta.hpp"

namespace corvane {
namespace generated {
// Declared outside the unnamed namespace on purpose: inside it, the name would mean a separate
// object that is local to this source file.
extern const std::string_view kConfigText;
}
namespace {

using json = nlohmann::ordered_json;

// Keeps a list instead of the last answer, so a test can tell no answer from one, and one from
// two.
struct RecordedReply : Reply {
    std::vector<std::string> answers;  // "ok:<json>" or "err:<message>"
    void ok(std::string s) override { answers.push_back("ok:" + s); }
    void err(std::string s) override { answers.push_back("err:" + s); }
};

struct FakePrinter : PrintService {
    int dialogs = 0;
    std::string last_window;
    std::optional<std::string> failure;
    // The call is counted before the failure is returned, so a failed dialog still shows in
    // dialogs.
    Result<bool> print_dialog(const std::string& window) override {
        ++dialogs;
        last_window = window;
        if (failure) return fail(*failure);
        return true;
    }
};

struct FakeRestarter : RestartService {
    int restarts = 0;
    void restart() override { ++restarts; }
};

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        config = *parse_app_config(generated::kConfigText);
        std::ostringstream err;
        updates = WebUpdates::load(tmp / "web-updates", false, err);
        // env gets plain pointers to the fixture's config and fakes, so later changes to them,
        // such as setting printer.failure, are seen by the next call. The updates are shared
        // instead.
        env = CommandEnv{&config, updates, &printer, &restarter};
        env.spawn = [](std::function<void()> task) { task(); };  // tasks finish before the call returns
    }

    // Runs one call; answers whether it was handled and what it answered.
    std::pair<bool, std::vector<std::string>> call(const std::string& name, json args = json::object(),
                                                   std::string window = "main") {
        auto reply = std::make_shared<RecordedReply>();
        CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.caller = Caller{std::move(window), "corvane://localhost/index.html"};
        c.reply = reply;
        bool handled = invoke_handler(c, env);
        // Commands of the web update answer from the update thread. Without this wait the answers
        // could be read before they arrive, or while they are being added.
        settle();
        return {handled, reply->answers};
    }

    // Waits until the update thread has run every command sent before.
    void settle() {
        std::promise<void> done;
        // Posted work runs in order, so once this marker has run, whatever was posted before it is
        // done. The time limit turns a stuck thread into a failed test instead of a hang.
        env.updates->post([&done] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    // Members are destroyed in reverse order: env goes first, before the objects it points to, and
    // the folder goes last, after the fixture has let go of the updates that use it.
    testing::TempDir tmp;
    AppConfig config;
    std::shared_ptr<WebUpdates> updates;
    FakePrinter printer;
    FakeRestarter restarter;
    CommandEnv env;
};

TEST_F(Commands, OnlyTheNineExactNamesAreHandled) {
    // Near misses in case, length, white space and spelling. An unknown name must return false and
    // leave the reply untouched.
    for (const char* name : {"Web_update_status", "web_update_statu", "web_update_status ", " web_update_status",
                             "web_update_status\n", "export-pdf", "exportPdf", "", "app_restart_", "WEB_UPDATE_RESET"}) {
        auto [handled, answers] = call(name);
        EXPECT_FALSE(handled) << "[" << name << "]";
        EXPECT_TRUE(answers.empty()) << "[" << name << "]";
    }
    for (std::string_view name : kCommandNames) {
        // These two are left out because a restart gives no answer and printing has tests of its
        // own. The others are called without arguments and may succeed or fail, but must answer
        // exactly once.
        if (name == "app_restart" || name == "export_pdf") continue;
        auto [handled, answers] = call(std::string(name));
        EXPECT_TRUE(handled) << name;
        EXPECT_EQ(answers.size(), 1u) << name;
    }
}

TEST_F(Commands, StatusKeysInOrderThroughTheUpdateLifecycle) {
    // The whole text is compared, so a changed key order fails as much as a changed value.
    EXPECT_EQ(call("web_update_status").second,
              std::vector<std::string>{R"(ok:{"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1",)"
                                       R"("webVersion":"0.2.1","fromUpdate":false,"staged":null,"dev":false,)"
                                       R"("portable":false,"declined":null,"cannotUpdate":null})"});
    auto dir = tmp / "web-updates" / "0.3.0";
    testing::write_text(dir / "index.html", "<p>0.3.0</p>");
    // A folder with a page and this description is enough to stage a version, so the test can go
    // without a zip and a signature.
    testing::write_text(dir / ".corvane-bundle.json", serialize_bundle_meta({"0.3.0", 1}));
    updates->stage("0.3.0");
    EXPECT_EQ(call("web_update_status").second,
              std::vector<std::string>{R"(ok:{"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1",)"
                                       R"("webVersion":"0.2.1","fromUpdate":false,"staged":"0.3.0","dev":false,)"
                                       R"("portable":false,"declined":null,"cannotUpdate":null})"});
    // Applying moves the version from staged to active, which is why the second call finds nothing
    // left to apply.
    EXPECT_EQ(call("web_update_apply").second, std::vector<std::string>{"ok:null"});
    EXPECT_EQ(call("web_update_apply").second, std::vector<std::string>{"err:no update is staged"});
    EXPECT_EQ(call("web_update_status").second,
              std::vector<std::string>{R"(ok:{"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1",)"
                                       R"("webVersion":"0.3.0","fromUpdate":true,"staged":null,"dev":false,)"
                                       R"("portable":false,"declined":null,"cannotUpdate":null})"});
    EXPECT_EQ(call("web_update_confirm").second, std::vector<std::string>{"ok:null"});
    EXPECT_TRUE(updates->snapshot().confirmed);
    // Afterwards the built-in version is served again, and 0.3.0 appears under "declined" in the
    // status below.
    EXPECT_EQ(call("web_update_reset").second, std::vector<std::string>{"ok:null"});
    EXPECT_FALSE(updates->snapshot().active);
    EXPECT_EQ(call("web_update_status").second,
              std::vector<std::string>{R"(ok:{"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1",)"
                                       R"("webVersion":"0.2.1","fromUpdate":false,"staged":null,"dev":false,)"
                                       R"("portable":false,"declined":"0.3.0","cannotUpdate":null})"});
}

TEST_F(Commands, StatusNamesWhyABuildCannotUpdate) {
    struct Row {
        const char* name;
        json plugins;
        json reason;
    };
    // The rows get one step further each time: no section, no key, a key of the wrong type, and
    // text that is read but is not a minisign key. In the last row nullptr becomes JSON null,
    // which means that nothing stands in the way of updating.
    const Row rows[] = {
        {"no updater section", json::object(), "no updater public key configured"},
        {"no key", {{"updater", {{"endpoints", json::array()}}}}, "no updater public key configured"},
        {"a key that is not text", {{"updater", {{"pubkey", 7}}}}, "no updater public key configured"},
        {"a key that is not minisign", {{"updater", {{"pubkey", "aGVsbG8="}}}}, "Invalid encoding in minisign data"},
        {"the configured key", config.plugins, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy for each row, so that the fixture's config, which env points to, keeps its own
        // key.
        AppConfig other = config;
        other.plugins = row.plugins;
        EXPECT_EQ(web_update_status(other, *updates)["cannotUpdate"], row.reason);
    }
}

TEST_F(Commands, StatusReportsPortableMode) {
    std::ostringstream err;
    auto portable = WebUpdates::load(tmp / "portable-updates", true, err);
    // Differs from the status of a fresh normal start only in "portable".
    EXPECT_EQ(web_update_status(config, *portable).dump(),
              R"({"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1","webVersion":"0.2.1",)"
              R"("fromUpdate":false,"staged":null,"dev":false,"portable":true,"declined":null,"cannotUpdate":null})");
}

TEST_F(Commands, ExportPdfOpensThePrintDialogWhateverThePath) {
    struct Row {
        const char* name;
        json args;
        bool dialog;
        std::string answer;
    };
    const std::string arg_error = "err:invalid argument `path` of command export_pdf: expected a string or null";
    // A missing path, a null and any string all lead to the same dialog and the same answer. A
    // value of another type is refused before a dialog opens, and unknown keys do not matter.
    const Row rows[] = {
        {"path given", {{"path", "x.pdf"}}, true, "ok:\"printDialog\""},
        {"path null", {{"path", nullptr}}, true, "ok:\"printDialog\""},
        {"path absent", json::object(), true, "ok:\"printDialog\""},
        {"other keys are ignored", {{"other", 1}}, true, "ok:\"printDialog\""},
        {"number", {{"path", 3}}, false, arg_error},
        {"boolean", {{"path", true}}, false, arg_error},
        {"object", {{"path", json::object()}}, false, arg_error},
        {"list", {{"path", json::array({"a"})}}, false, arg_error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int before = printer.dialogs;
        auto [handled, answers] = call("export_pdf", row.args);
        EXPECT_TRUE(handled);
        EXPECT_EQ(answers, std::vector<std::string>{row.answer});
        // The printer is shared by the rows, so the difference is checked and not the total.
        EXPECT_EQ(printer.dialogs - before, row.dialog ? 1 : 0);
    }
    EXPECT_EQ(printer.last_window, "main");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()) || !std::filesystem::exists(tmp / "x.pdf"));
}

TEST_F(Commands, ExportPdfFailures) {
    int before = printer.dialogs;
    // An empty label stands for a caller without a window. The path is wrong here too, so the
    // message shows which of the two is checked first.
    EXPECT_EQ(call("export_pdf", {{"path", 3}}, "").second,
              std::vector<std::string>{"err:command export_pdf: the calling webview belongs to no window"});
    EXPECT_EQ(printer.dialogs, before);  // the window is taken before `path`
    // The print service's own message must reach the page unchanged, with no command name put in
    // front.
    printer.failure = "the window main is closed";
    EXPECT_EQ(call("export_pdf").second, std::vector<std::string>{"err:the window main is closed"});
}

TEST_F(Commands, RestartNeverAnswers) {
    auto [handled, answers] = call("app_restart");
    EXPECT_TRUE(handled);
    // The call counts as handled although the reply stays empty.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(restarter.restarts, 1);
}

TEST_F(Commands, UpdateCommandArgumentsAreCheckedFirst) {
    struct Row {
        const char* name;
        json args;
        std::string answer;
    };
    // The check wants an endpoint; the install wants an endpoint and a channel, and each install
    // row leaves out one of them. The web install is stopped by its first missing header.
    const Row rows[] = {
        {"app_update_check", json::object(),
         "err:invalid argument `endpoint` of command app_update_check: expected a string"},
        {"app_update_check", {{"endpoint", 5}},
         "err:invalid argument `endpoint` of command app_update_check: expected a string"},
        {"app_update_install", {{"endpoint", "https://x.test/latest.json"}},
         "err:invalid argument `onProgress` of command app_update_install: expected a channel"},
        {"app_update_install", {{"onProgress", {{"__corvaneChannel", 3}}}},
         "err:invalid argument `endpoint` of command app_update_install: expected a string"},
        {"web_update_install", json::object(), "err:missing x-version"},
    };
    int tasks = 0;
    env.spawn = [&](std::function<void()> task) {
        ++tasks;
        task();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [handled, answers] = call(row.name, row.args);
        EXPECT_TRUE(handled);
        EXPECT_EQ(answers, std::vector<std::string>{row.answer});
    }
    // A wrong argument has to be reported before any background work is started.
    EXPECT_EQ(tasks, 0);  // the install runs on the update thread, not as a task
}

TEST_F(Commands, PortableCheckAnswersNullWithoutARequest) {
    std::ostringstream err;
    // Replacing env.updates is enough, because settle() posts to this object and so waits for the
    // right thread.
    env.updates = WebUpdates::load(tmp / "portable-updates", true, err);
    // The endpoint is well formed, so only portable mode can be the reason that no task starts.
    env.spawn = [](std::function<void()>) { FAIL() << "no task may start"; };
    EXPECT_EQ(call("app_update_check", {{"endpoint", "https://x.test/desktop/latest.json"}}).second,
              std::vector<std::string>{"ok:null"});
}

TEST_F(Commands, AppUpdateFailuresComeBackFromTheTask) {
    env.spawn = [](std::function<void()> task) { task(); };
    // An http address is a string and so passes the argument check; the protocol is refused later,
    // inside the task. As the task runs inline, its answer is there when call() returns.
    EXPECT_EQ(call("app_update_check", {{"endpoint", "http://x.test/desktop/latest.json"}}).second,
              std::vector<std::string>{
                  "err:The configured updater endpoint must use a secure protocol like `https`."});
}

TEST(ChannelArgument, OnlyTheExactShapeIsAChannel) {
    EXPECT_EQ(channel_id(json::parse(R"({"__corvaneChannel":7})")), 7u);
    // An object counts only if this is its one key and the value is a non-negative whole number.
    // An extra key, a number written as text or a bare 7 gives no channel.
    for (const char* text : {R"({"__corvaneChannel":-1})", R"({"__corvaneChannel":"7"})",
                             R"({"__corvaneChannel":7,"x":1})", R"({"id":7})", "7", "null", "[7]"})
        EXPECT_FALSE(channel_id(json::parse(text)).has_value()) << text;
}

}  // namespace
}  // namespace corvane
