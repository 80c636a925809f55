/*
 * Drives the web-update store through starts and commands, using a real folder for each case. A
 * test lays out bundles and a state file, loads the store as a program start would, calls stage,
 * apply, confirm or reset, and then compares four views: the state in memory, the state file, the
 * served bundle and the folder's entries. Loading a second time on the same folder stands for a
 * restart. Bundles for a later stage must be made after the load, because a load removes
 * directories that the state does not name.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "lib/utf8.hpp"
#include "test_support.hpp"
#include "web_update/bundle_meta.hpp"
#include "web_update/web_updates.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using testing::entries;
using testing::TempDir;
using testing::write_text;

// A bundle directory as an install leaves it; parts can be broken on purpose.
void make_bundle(const fs::path& updates, const std::string& version, const std::string& meta = "",
                 bool index = true) {
    // With the defaults the bundle is complete and its manifest matches the directory name and the
    // native level, so it passes the checks at load. A non-empty `meta` replaces the manifest text
    // word for word.
    fs::path dir = updates / version;
    fs::create_directories(dir / "assets");
    if (index) write_text(dir / "index.html", "<!doctype html><p>" + version + "</p>");
    write_text(dir / "assets" / "app.js", "console.log('" + version + "')");
    write_text(dir / std::string(kBundleMetaFile),
               meta.empty() ? serialize_bundle_meta({version, NATIVE_API}) : meta);
}

// Hand-written compact JSON, unlike the form the store saves. An empty version stands for null,
// and `bad` is inserted as raw JSON: ("0.3.0", true, 0, "") gives
// `{"active":"0.3.0","confirmed":true,"launches":0,"staged":null,"bad":[]}`.
std::string state_text(const std::string& active, bool confirmed, int launches, const std::string& staged,
                       const std::string& bad = "[]") {
    auto q = [](const std::string& s) { return s.empty() ? std::string("null") : "\"" + s + "\""; };
    return "{\"active\":" + q(active) + ",\"confirmed\":" + (confirmed ? "true" : "false") +
           ",\"launches\":" + std::to_string(launches) + ",\"staged\":" + q(staged) + ",\"bad\":" + bad + "}";
}

struct Loaded {
    std::shared_ptr<WebUpdates> updates;
    std::string diagnostics;
};

// One call plays one program start: it applies the start-up rules to the folder and keeps the
// messages they print.
Loaded load(const fs::path& dir, bool portable = false) {
    std::ostringstream err;
    auto updates = WebUpdates::load(dir, portable, err);
    return {updates, err.str()};
}

// The last part of the served path is the version. No value means that no downloaded bundle is
// served.
std::optional<std::string> served(const WebUpdates& u) {
    auto root = u.served_root()->get();
    if (!root) return std::nullopt;
    return root->filename().string();
}

// Each row prepares a folder, loads it once and compares the outcome. The rows cover three fates
// of a version: kept, dropped without a trace, or rolled back and added to the refused list with a
// message.
TEST(WebUpdatesLoad, StartUpTransitions) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> before;  // state.json and directories
        StateFile after;
        std::optional<std::string> served;
        std::set<std::string> left;  // entries of the directory afterwards
        std::string diagnostics;
    };
    const std::string rollback = "web update 0.3.0 did not start; rolling back\n";
    const Row rows[] = {
        {"no state: defaults written, every directory removed, files kept",
         [](const fs::path& d) {
             // No state names these directories, so all three go, even the complete 0.3.0 bundle.
             fs::create_directories(d / "x");
             fs::create_directories(d / "0.2.5.partial");
             make_bundle(d, "0.3.0");
             write_text(d / "notes.txt", "kept");
         },
         {}, std::nullopt, {"state.json", "notes.txt"}, ""},
        {"staged bundle becomes the trial, the old active one is given up",
         [](const fs::path& d) {
             // The staged version moves to active with `launches` at 1 and unconfirmed. 0.2.5 is
             // then named nowhere and its folder goes, while the refused list is carried over.
             make_bundle(d, "0.2.5");
             make_bundle(d, "0.3.0");
             write_text(d / "state.json", state_text("0.2.5", true, 0, "0.3.0", "[\"0.2.4\"]"));
         },
         {"0.3.0", false, 1, std::nullopt, {"0.2.4"}}, "0.3.0", {"state.json", "0.3.0/"}, ""},
        {"confirmed bundle stays as it was",
         [](const fs::path& d) {
             make_bundle(d, "0.3.0");
             write_text(d / "state.json", state_text("0.3.0", true, 0, ""));
         },
         {"0.3.0", true, 0, std::nullopt, {}}, "0.3.0", {"state.json", "0.3.0/"}, ""},
        {"an active bundle that never started gets its trial",
         [](const fs::path& d) {
             // This start is counted, so `launches` goes from 0 to 1. Unless a confirm follows,
             // the next start finds 1 and rolls back.
             make_bundle(d, "0.3.0");
             write_text(d / "state.json", state_text("0.3.0", false, 0, ""));
         },
         {"0.3.0", false, 1, std::nullopt, {}}, "0.3.0", {"state.json", "0.3.0/"}, ""},
        {"a trial that did not confirm is rolled back and refused",
         [](const fs::path& d) {
             // Unconfirmed with one launch means that an earlier start already tried this bundle.
             // The version is appended after the refusals already there, so the order of `bad`
             // counts.
             make_bundle(d, "0.3.0");
             write_text(d / "state.json", state_text("0.3.0", false, 1, "", "[\"0.2.9\"]"));
         },
         {std::nullopt, false, 0, std::nullopt, {"0.2.9", "0.3.0"}}, std::nullopt, {"state.json"}, rollback},
        {"more than one unconfirmed launch is rolled back too",
         [](const fs::path& d) {
             make_bundle(d, "0.3.0");
             write_text(d / "state.json", state_text("0.3.0", false, 7, ""));
         },
         {std::nullopt, false, 0, std::nullopt, {"0.3.0"}}, std::nullopt, {"state.json"}, rollback},
        {"the embedded version itself is dropped, not refused",
         [](const fs::path& d) {
             // 0.2.1 equals the embedded version, and a bundle must be newer to be kept.
             make_bundle(d, "0.2.1");
             write_text(d / "state.json", state_text("0.2.1", true, 0, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"an older version is dropped, not refused",
         [](const fs::path& d) {
             // One unconfirmed launch would mean a rollback for a usable bundle. Here the version
             // is too old, and that decides first: no refusal and no message.
             make_bundle(d, "0.2.0");
             write_text(d / "state.json", state_text("0.2.0", false, 1, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"build metadata makes a version newer",
         [](const fs::path& d) {
             // Semantic versioning ignores build metadata in its ordering, but here 0.2.1+1 ranks
             // above 0.2.1.
             make_bundle(d, "0.2.1+1");
             write_text(d / "state.json", state_text("0.2.1+1", true, 0, ""));
         },
         {"0.2.1+1", true, 0, std::nullopt, {}}, "0.2.1+1", {"state.json", "0.2.1+1/"}, ""},
        {"0.2.2 is newer than the embedded client",
         [](const fs::path& d) {
             make_bundle(d, "0.2.2");
             write_text(d / "state.json", state_text("0.2.2", true, 0, ""));
         },
         {"0.2.2", true, 0, std::nullopt, {}}, "0.2.2", {"state.json", "0.2.2/"}, ""},
        {"a manifest for another native API level is dropped",
         [](const fs::path& d) {
             // The bundle is whole and confirmed; just the level 2 in its manifest differs from
             // `NATIVE_API`.
             make_bundle(d, "0.3.0", R"({"version":"0.3.0","native_api":2})");
             write_text(d / "state.json", state_text("0.3.0", true, 0, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"a manifest naming v0.3.0 for 0.3.0 is dropped",
         [](const fs::path& d) {
             // The manifest must name the same text as the state, `v` included. This mismatch also
             // goes before the rollback rule, despite the unconfirmed launch.
             make_bundle(d, "0.3.0", R"({"version":"v0.3.0","native_api":1})");
             write_text(d / "state.json", state_text("0.3.0", false, 1, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"an unreadable manifest is dropped",
         [](const fs::path& d) {
             // The manifest is valid JSON but lacks `native_api`, which is enough to reject it.
             make_bundle(d, "0.3.0", "{\"version\":\"0.3.0\"}");
             write_text(d / "state.json", state_text("0.3.0", true, 0, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"a bundle without index.html is dropped",
         [](const fs::path& d) {
             make_bundle(d, "0.3.0", "", false);
             write_text(d / "state.json", state_text("0.3.0", true, 0, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"index.html as a directory does not count",
         [](const fs::path& d) {
             make_bundle(d, "0.3.0", "", false);
             // The name exists but is not a file, so a plain test for existence would wrongly keep
             // this bundle.
             fs::create_directories(d / "0.3.0" / "index.html");
             write_text(d / "state.json", state_text("0.3.0", true, 0, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"index.html as a link to a file counts",
         [](const fs::path& d) {
             // The link is followed to a regular file. Its target lies in the updates folder
             // itself and survives, since files there are not pruned.
             make_bundle(d, "0.3.0", "", false);
             write_text(d / "elsewhere.html", "<p>x</p>");
             fs::create_symlink(d / "elsewhere.html", d / "0.3.0" / "index.html");
             write_text(d / "state.json", state_text("0.3.0", true, 0, ""));
         },
         {"0.3.0", true, 0, std::nullopt, {}}, "0.3.0", {"state.json", "0.3.0/", "elsewhere.html"}, ""},
        {"an active text that is no version is dropped",
         [](const fs::path& d) {
             // A directory of that name exists, yet `latest` does not parse as a version and so
             // cannot be active.
             fs::create_directories(d / "latest");
             write_text(d / "state.json", state_text("latest", true, 0, ""));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"a broken staged bundle drops the confirmed one as well, refusing neither",
         [](const fs::path& d) {
             // There is no fallback to 0.3.0: after the staged bundle fails its check nothing is
             // active, and both folders are pruned.
             make_bundle(d, "0.3.0");
             make_bundle(d, "0.4.0", "", false);
             write_text(d / "state.json", state_text("0.3.0", true, 0, "0.4.0"));
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"a rejected state file gives the default state and prunes",
         [](const fs::path& d) {
             // `launches` is missing, so the whole text is rejected. The refusal of 0.2.9 is lost
             // with it.
             make_bundle(d, "0.3.0");
             write_text(d / "state.json", R"({"active":"0.3.0","staged":null,"bad":["0.2.9"],"confirmed":true})");
         },
         {}, std::nullopt, {"state.json"}, ""},
        {"nothing active keeps confirmed, launches and bad as read",
         [](const fs::path& d) { write_text(d / "state.json", state_text("", true, 3, "", "[\"0.2.7\"]")); },
         {std::nullopt, true, 3, std::nullopt, {"0.2.7"}}, std::nullopt, {"state.json"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        fs::path dir = tmp / "web-updates";
        // Made up front because some rows write nothing else that would create it.
        fs::create_directories(dir);
        row.before(dir);
        Loaded l = load(dir);
        EXPECT_EQ(l.updates->snapshot(), row.after);
        // Memory and file must agree. Reading a missing file gives the default state as well, so
        // for rows that expect the default it is the listing below that proves a file was written.
        EXPECT_EQ(read_state_file(dir / "state.json"), row.after);
        EXPECT_EQ(served(*l.updates), row.served);
        EXPECT_EQ(entries(dir), row.left);
        EXPECT_EQ(l.diagnostics, row.diagnostics);
    }
}

TEST(WebUpdatesLoad, CreatesItsDirectoryAndSurvivesOneItCannotWrite) {
    TempDir tmp;
    auto fresh = load(tmp / "a" / "b" / "web-updates");
    EXPECT_TRUE(fs::is_regular_file(tmp / "a" / "b" / "web-updates" / "state.json"));
    EXPECT_EQ(fresh.updates->current_web_version(), "0.2.1");

    write_text(tmp / "file", "not a directory");
    // A regular file stands where the parent directory should be, so the folder can be neither
    // created nor written.
    auto blocked = load(tmp / "file" / "web-updates");
    EXPECT_EQ(blocked.updates->snapshot(), StateFile{});
    EXPECT_FALSE(served(*blocked.updates));
    EXPECT_TRUE(blocked.updates->apply().error() == "no update is staged");
    // With no folder to save to, these calls must still return normally; an exception would fail
    // the test.
    blocked.updates->reset();
    blocked.updates->confirm();
}

TEST(WebUpdatesLoad, AStartThatChangesNothingLeavesTheFileAlone) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    make_bundle(dir, "0.3.0");
    write_text(dir / "state.json", state_text("0.3.0", true, 0, ""));
    load(dir);  // the same state, but not yet in the form the shell writes
    const StateFile confirmed{"0.3.0", true, 0, std::nullopt, {}};
    // The load rewrote the compact text in the saved form although no value changed. Only from
    // here on is there nothing left to write.
    EXPECT_EQ(testing::read_text(dir / "state.json"), serialize_state_file(confirmed));

    // Set back a whole day, so that any write shows, however coarse the file system's clock is.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dir / "state.json", old);
    auto again = load(dir);
    EXPECT_EQ(fs::last_write_time(dir / "state.json"), old);
    EXPECT_EQ(again.updates->snapshot(), confirmed);
    EXPECT_EQ(served(*again.updates), "0.3.0");

    // A start that counts a trial launch writes it.
    make_bundle(dir, "0.4.0");
    again.updates->stage("0.4.0");
    // Staging has just saved the file, so its time is set back again; otherwise the check below
    // would see that save and not the one made by the load.
    fs::last_write_time(dir / "state.json", old);
    load(dir);
    EXPECT_NE(fs::last_write_time(dir / "state.json"), old);
    EXPECT_EQ(read_state_file(dir / "state.json"), (StateFile{"0.4.0", false, 1, std::nullopt, {}}));
}

// Opening a named pipe for reading blocks until a writer appears, so a plain read here could hang
// for ever. Each row puts a pipe where the load expects a file.
TEST(WebUpdatesLoad, NamedPipesInPlaceOfItsFilesDoNotHoldUpStartUp) {
    struct Row {
        const char* name;
        const char* pipe;   // below the web-updates directory
        const char* state;  // written to state.json unless empty
    };
    const Row rows[] = {
        {"state.json", "state.json", ""},
        {"the active bundle's manifest", "0.3.0/.corvane-bundle.json",
         R"({"active":"0.3.0","confirmed":true,"launches":0,"staged":null,"bad":[]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        fs::path dir = tmp / "web-updates";
        make_bundle(dir, "0.3.0");
        if (*row.state) write_text(dir / "state.json", row.state);
        fs::path pipe = dir / row.pipe;
        // `make_bundle` or the line above may have put a regular file there, and `mkfifo` fails
        // when the name is taken. Removing a name that does not exist does no harm.
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

        // Should start-up wait on the pipe, a writer frees it after a generous while, so
        // that the test fails instead of hanging.
        std::promise<void> loaded;
        std::future<void> done = loaded.get_future();
        std::atomic<bool> had_to_free{false};
        std::thread guard([&] {
            // The usual way out: the load finished in time and the pipe was never touched.
            if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
            had_to_free = true;
            do {
                // A non-blocking open for writing fails while nobody reads. If the load is
                // waiting, the open succeeds and the close gives it end of file. The loop repeats
                // this in case the load opens the pipe again.
                int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        });
        Loaded l = load(dir);
        // Must come before the join, because the guard runs until this promise is kept.
        loaded.set_value();
        guard.join();
        EXPECT_FALSE(had_to_free);
        // Both rows end in the default state: a pipe as state file counts as no state, and a pipe
        // as manifest drops the confirmed bundle.
        EXPECT_EQ(l.updates->snapshot(), StateFile{});
        EXPECT_FALSE(served(*l.updates));
    }
}

TEST(WebUpdatesLoad, PruneRemovesLinksNotWhatTheyPointTo) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    fs::create_directories(tmp / "outside" / "keep");
    fs::create_directories(dir);
    // The link points at a directory and is named by no state, so pruning has to deal with it.
    // Following it would delete `keep` outside the folder.
    fs::create_directory_symlink(tmp / "outside", dir / "0.9.9");
    load(dir);
    // `symlink_status` looks at the link itself, so a leftover link would be found whatever it
    // points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "0.9.9")));
    EXPECT_TRUE(fs::is_directory(tmp / "outside" / "keep"));
}

TEST(WebUpdatesCommands, ApplyConfirmAndRestart) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    auto first = load(dir);
    // Made after the load, which would otherwise have removed it as a folder the state does not
    // name.
    make_bundle(dir, "0.3.0");
    first.updates->stage("0.3.0");
    StateFile s = first.updates->snapshot();
    // Staging just records the version; what is active, and so the current web version, stays the
    // same until apply.
    EXPECT_EQ(s.staged, "0.3.0");
    EXPECT_FALSE(s.active);
    EXPECT_EQ(first.updates->current_web_version(), "0.2.1");

    ASSERT_TRUE(first.updates->apply().ok());
    // Apply counts itself as the trial's first launch, so `launches` is 1 before any restart.
    EXPECT_EQ(first.updates->snapshot(), (StateFile{"0.3.0", false, 1, std::nullopt, {}}));
    EXPECT_EQ(served(*first.updates), "0.3.0");
    EXPECT_EQ(read_state_file(dir / "state.json"), first.updates->snapshot());
    // Apply has used up the staged version, so a second call finds nothing and changes nothing.
    EXPECT_EQ(first.updates->apply().error(), "no update is staged");
    EXPECT_EQ(first.updates->current_web_version(), "0.3.0");

    first.updates->confirm();
    EXPECT_EQ(first.updates->snapshot(), (StateFile{"0.3.0", true, 0, std::nullopt, {}}));
    auto second = load(dir);
    EXPECT_EQ(second.diagnostics, "");
    // Confirming set `launches` back to 0 and ended the trial, so this start neither counts a
    // launch nor rolls back.
    EXPECT_EQ(second.updates->snapshot(), (StateFile{"0.3.0", true, 0, std::nullopt, {}}));
    EXPECT_EQ(served(*second.updates), "0.3.0");
}

TEST(WebUpdatesCommands, AppliedButUnconfirmedIsRolledBackAtTheNextStart) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    auto first = load(dir);
    make_bundle(dir, "0.3.0");
    first.updates->stage("0.3.0");
    ASSERT_TRUE(first.updates->apply().ok());
    // No confirm came between. The launch counted by apply is still 1 in the file, and this load
    // takes that as a failed trial.
    auto second = load(dir);
    EXPECT_EQ(second.diagnostics, "web update 0.3.0 did not start; rolling back\n");
    EXPECT_EQ(second.updates->snapshot(), (StateFile{std::nullopt, false, 0, std::nullopt, {"0.3.0"}}));
    EXPECT_FALSE(served(*second.updates));
    EXPECT_TRUE(second.updates->is_refused("0.3.0"));
    EXPECT_FALSE(fs::exists(dir / "0.3.0"));
}

TEST(WebUpdatesCommands, StagedWithoutApplyIsTriedAtTheNextStartThenRefused) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    auto first = load(dir);
    make_bundle(dir, "0.3.0");
    first.updates->stage("0.3.0");
    // The start does what apply would have done, and counts its own launch. The third load then
    // finds that launch unconfirmed.
    auto second = load(dir);
    EXPECT_EQ(second.updates->snapshot(), (StateFile{"0.3.0", false, 1, std::nullopt, {}}));
    EXPECT_EQ(served(*second.updates), "0.3.0");
    auto third = load(dir);
    EXPECT_EQ(third.diagnostics, "web update 0.3.0 did not start; rolling back\n");
    EXPECT_EQ(third.updates->snapshot().bad, std::vector<std::string>{"0.3.0"});
}

TEST(WebUpdatesCommands, ConfirmWithNothingToConfirmWritesNothing) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    make_bundle(dir, "0.3.0");
    write_text(dir / "state.json", state_text("0.3.0", true, 0, ""));
    // This load rewrites the hand-written text in the saved form, so the time and text are
    // recorded after it.
    auto confirmed = load(dir);
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dir / "state.json", old);
    std::string before = testing::read_text(dir / "state.json");
    confirmed.updates->confirm();
    EXPECT_EQ(fs::last_write_time(dir / "state.json"), old);
    EXPECT_EQ(testing::read_text(dir / "state.json"), before);

    confirmed.updates->reset();
    // The reset saved the file, so the time has to go back once more before the second confirm is
    // judged.
    fs::last_write_time(dir / "state.json", old);
    confirmed.updates->confirm();  // nothing active
    EXPECT_EQ(fs::last_write_time(dir / "state.json"), old);
}

TEST(WebUpdatesCommands, ResetKeepsRefusalsAndRemovesEveryBundle) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    fs::create_directories(dir);
    make_bundle(dir, "0.3.0");
    write_text(dir / "state.json", state_text("0.3.0", true, 0, "", "[\"0.2.9\"]"));
    auto l = load(dir);
    // Made after the load so that it survives until staged. The reset then has two versions to
    // remove, 0.3.0 active and 0.4.0 staged, and the higher one becomes `declined`.
    make_bundle(dir, "0.4.0");
    l.updates->stage("0.4.0");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"state.json", "0.3.0/", "0.4.0/"}));
    l.updates->reset();
    // The newest version left stays declined.
    EXPECT_EQ(l.updates->snapshot(), (StateFile{std::nullopt, false, 0, std::nullopt, {"0.2.9"}, "0.4.0"}));
    EXPECT_FALSE(served(*l.updates));
    // The reset removes the folders at once and does not leave them for the next load.
    EXPECT_EQ(entries(dir), std::set<std::string>{"state.json"});
    EXPECT_EQ(read_state_file(dir / "state.json"), l.updates->snapshot());
}

TEST(WebUpdatesCommands, ApplyKeepsThePreviousBundleUntilTheNextPrune) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    fs::create_directories(dir);
    make_bundle(dir, "0.3.0");
    write_text(dir / "state.json", state_text("0.3.0", true, 0, ""));
    auto l = load(dir);
    make_bundle(dir, "0.4.0");
    l.updates->stage("0.4.0");
    ASSERT_TRUE(l.updates->apply().ok());
    // Apply changes the record but deletes no folder, so 0.3.0 is still there although the state
    // no longer names it.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"state.json", "0.3.0/", "0.4.0/"}));
    // Without this the next load would roll 0.4.0 back and remove its folder as well.
    l.updates->confirm();
    auto next = load(dir);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"state.json", "0.4.0/"}));
}

TEST(WebUpdatesCommands, StagingAnotherVersionRemovesTheOneStagedBefore) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    auto l = load(dir);
    make_bundle(dir, "0.4.0");
    l.updates->stage("0.4.0");
    // The second version is lower than the first, yet it still replaces it: the last one staged
    // wins, whatever the order of the versions.
    make_bundle(dir, "0.3.0");
    l.updates->stage("0.3.0");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"state.json", "0.3.0/"}));
}

TEST(WebUpdatesCommands, AFailedSaveKeepsTheChangeInMemoryOnly) {
    TempDir tmp;
    fs::path dir = tmp / "web-updates";
    auto l = load(dir);
    make_bundle(dir, "0.3.0");
    l.updates->stage("0.3.0");
    // The last text saved before the limit, with 0.3.0 staged and nothing active.
    std::string saved = testing::read_text(dir / "state.json");
    testing::FileSizeLimit full(1);  // every later save fails
    ASSERT_TRUE(l.updates->apply().ok());
    l.updates->confirm();
    // Apply and confirm both took effect for the running program even though neither reached the
    // disk.
    EXPECT_EQ(l.updates->snapshot(), (StateFile{"0.3.0", true, 0, std::nullopt, {}}));
    EXPECT_EQ(served(*l.updates), "0.3.0");
    // The file still says staged, so a restart from here would start 0.3.0 as a new trial.
    EXPECT_EQ(testing::read_text(dir / "state.json"), saved);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"state.json", "0.3.0/"}));  // no temporary file left
}

TEST(WebUpdates, PortableFlagIsKept) {
    TempDir tmp;
    EXPECT_TRUE(load(tmp / "w", true).updates->portable());
    EXPECT_FALSE(load(tmp / "v", false).updates->portable());
}

TEST(WebUpdates, LossyNamesNeverMatchAVersion) {
    EXPECT_EQ(lossy_utf8("0.3.0"), "0.3.0");
    // The literal is split because a hex escape takes all hex digits that follow, and `b` is one.
    // The invalid byte turns into U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xC3\xA9"), "\xC3\xA9");
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids. Each of the three is
    // replaced on its own, giving three replacement characters.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvane
