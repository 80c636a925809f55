/*
 * Checks where the application data goes, in two stages. The first drives decide_data_location
 * with a probe made of lambdas over a Situation, so environment, password database and marker file
 * are plain table values and the disk is not touched. The second puts the real regular-file check
 * into the probe and creates actual files, links and pipes in a temporary folder. In both, the
 * decision depends on what the probe answers, with a portable marker taking precedence over the
 * environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "lib/data_location.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// One imagined machine. The defaults describe an installed program with no variables set and no
// home folder, so a table row states just what differs. Designated initialisers must keep the
// order of these members.
struct Situation {
    std::optional<fs::path> exe = fs::path("/opt/corvane/corvane-desktop");
    bool portable_file = false;  // a regular portable.txt beside the executable
    std::map<std::string, std::string> env;
    std::optional<std::string> passwd_home;
};

DataLocation decide(const Situation& s) {
    DataLocationProbe probe;
    probe.executable = s.exe;
    // For an executable without a folder, parent_path() is empty and this would answer yes to a
    // bare "portable.txt". The row expecting "installed" there therefore relies on
    // decide_data_location rejecting the empty parent itself. The lambdas hold s by reference and
    // are used only during this call.
    probe.is_regular_file = [&s](const fs::path& p) {
        return s.portable_file && s.exe && p == s.exe->parent_path() / "portable.txt";
    };
    probe.env = [&s](const char* name) -> std::optional<std::string> {
        auto it = s.env.find(name);
        // An unset variable gives nullopt and an empty one gives "", so the table can cover both.
        if (it == s.env.end()) return std::nullopt;
        return it->second;
    };
    probe.passwd_home = [&s] { return s.passwd_home; };
    return decide_data_location(probe, "com.tavex.corvane");
}

TEST(DataLocation, EveryEnvironmentRule) {
    struct Row {
        const char* name;
        Situation setup;
        const char* web_updates;
    };
    // The order of fallback is XDG_DATA_HOME, HOME, the password database, TMPDIR, then /tmp. A
    // relative XDG_DATA_HOME such as "xdg" is skipped, so with HOME=/home/u the result lies under
    // /home/u/.local/share.
    const Row rows[] = {
        {"XDG_DATA_HOME wins", {.env = {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}},
         "/xdg/com.tavex.corvane/web-updates"},
        {"relative XDG_DATA_HOME is ignored", {.env = {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}}},
         "/home/u/.local/share/com.tavex.corvane/web-updates"},
        {"empty XDG_DATA_HOME is ignored", {.env = {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}},
         "/home/u/.local/share/com.tavex.corvane/web-updates"},
        {"HOME", {.env = {{"HOME", "/home/u"}}, .passwd_home = "/home/pw"},
         "/home/u/.local/share/com.tavex.corvane/web-updates"},
        {"empty HOME falls to the password database", {.env = {{"HOME", ""}}, .passwd_home = "/home/pw"},
         "/home/pw/.local/share/com.tavex.corvane/web-updates"},
        {"unset HOME falls to the password database", {.passwd_home = "/home/pw"},
         "/home/pw/.local/share/com.tavex.corvane/web-updates"},
        {"no home at all: TMPDIR", {.env = {{"TMPDIR", "/var/tmp/x"}}}, "/var/tmp/x/com.tavex.corvane/web-updates"},
        {"no home, empty TMPDIR: /tmp", {.env = {{"TMPDIR", ""}}}, "/tmp/com.tavex.corvane/web-updates"},
        {"no home, no TMPDIR: /tmp", {}, "/tmp/com.tavex.corvane/web-updates"},
        {"unknown executable: installed", {.exe = std::nullopt, .portable_file = true, .env = {{"HOME", "/h"}}},
         "/h/.local/share/com.tavex.corvane/web-updates"},
        {"executable without a parent: installed",
         {.exe = fs::path("corvane-desktop"), .portable_file = true, .env = {{"HOME", "/h"}}},
         "/h/.local/share/com.tavex.corvane/web-updates"},
        {"portable.txt beside the executable",
         {.portable_file = true, .env = {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}},
         "/opt/corvane/data/web-updates"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DataLocation loc = decide(row.setup);
        EXPECT_EQ(loc.web_updates_dir, fs::path(row.web_updates));
        // These relations hold for installed and portable results alike:
        // /opt/corvane/data/web-updates has /opt/corvane/data as its data folder, without the
        // identifier in between.
        EXPECT_EQ(loc.app_data_dir, loc.web_updates_dir.parent_path());
        EXPECT_EQ(loc.portable, loc.portable_data_dir.has_value());
    }
    DataLocation portable = decide({.portable_file = true});
    EXPECT_TRUE(portable.portable);
    EXPECT_EQ(portable.portable_data_dir, fs::path("/opt/corvane/data"));
}

// The portable marker as the real probe sees it: only a regular file counts, reached
// through a link if need be; its content is never read.
TEST(DataLocation, WhatCountsAsPortableTxt) {
    testing::TempDir tmp;
    // auto copies the function out of the temporary probe, so it stays usable after that probe is
    // gone.
    auto is_regular = system_probe().is_regular_file;
    testing::write_text(tmp / "elsewhere.txt", "");
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool portable;
    };
    const Row rows[] = {
        {"regular file", [](const fs::path& p) { testing::write_text(p, "yes"); }, true},
        {"empty file", [](const fs::path& p) { testing::write_text(p, ""); }, true},
        {"link to a regular file elsewhere",
         [&](const fs::path& p) { fs::create_symlink(tmp / "elsewhere.txt", p); }, true},
        {"directory", [](const fs::path& p) { fs::create_directories(p); }, false},
        {"named pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, false},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(tmp / "missing.txt", p); }, false},
        {"nothing", [](const fs::path&) {}, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row keeps the marker made by one row from being seen by the
        // next.
        fs::path exe_dir = tmp / ("exe" + std::to_string(n++));
        fs::create_directories(exe_dir);
        row.make(exe_dir / "portable.txt");
        DataLocationProbe probe;
        probe.executable = exe_dir / "corvane-desktop";
        probe.is_regular_file = is_regular;
        // Answers "/h" for whichever variable is asked, so a row that is not portable still gets a
        // result, outside the temporary folder.
        probe.env = [](const char*) -> std::optional<std::string> { return "/h"; };
        probe.passwd_home = [] { return std::optional<std::string>(); };
        DataLocation loc = decide_data_location(probe, "com.tavex.corvane");
        EXPECT_EQ(loc.portable, row.portable);
        if (row.portable) EXPECT_EQ(loc.web_updates_dir, exe_dir / "data" / "web-updates");
    }
    // exe0 belongs to the first row, a portable one. Confirming that the folder is there gives the
    // next check meaning: its data folder is absent because it was not created.
    EXPECT_TRUE(testing::entries(tmp.path()).count("exe0/"));
    EXPECT_FALSE(fs::exists(tmp / "exe0" / "data"));  // deciding creates nothing
}

}  // namespace
}  // namespace corvane
