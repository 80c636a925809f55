/*
 * Checks the JSON form of the update state and of a bundle's manifest: which texts are read, the
 * exact text written, and how the state file is replaced on disk. Tables of texts go straight to
 * the parsers, while the file tests save into a temporary directory, read back and list what is
 * left there. Records are compared as whole values, so one wrong field fails the row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "test_support.hpp"
#include "web_update/bundle_meta.hpp"
#include "web_update/state_file.hpp"

namespace corvane {
namespace {

using testing::TempDir;

// `declined` is not among the arguments, so a record built here has none until a test sets it.
StateFile state(std::optional<std::string> active, bool confirmed, std::uint32_t launches,
                std::optional<std::string> staged, std::vector<std::string> bad = {}) {
    return StateFile{std::move(active), confirmed, launches, std::move(staged), std::move(bad)};
}

// Just `confirmed` and `launches` are required of an object; the other keys may be left out and
// then read as null or an empty list. Unknown keys are skipped, even when repeated.
TEST(StateFileRead, AcceptedTexts) {
    // The array form goes by position: active, confirmed, launches, staged, bad. Its fifth element
    // may be left out, so `["0.3.0",false,1,null]` gives an empty `bad`. 4294967295 is the largest
    // value that fits the 32-bit `launches`.
    const std::pair<std::string, StateFile> cases[] = {
        {R"({"active":"0.3.0","confirmed":true,"launches":0,"staged":null,"bad":["0.2.9"]})",
         state("0.3.0", true, 0, std::nullopt, {"0.2.9"})},
        {R"({"confirmed":false,"launches":1})", state(std::nullopt, false, 1, std::nullopt)},
        {R"({"launches":4294967295,"confirmed":true,"staged":"0.4.0"})", state(std::nullopt, true, 4294967295u, "0.4.0")},
        {R"({"confirmed":false,"launches":0,"extra":{"x":[1,2]},"extra":null})", state(std::nullopt, false, 0, std::nullopt)},
        {R"({"confirmed":false,"launches":0,"bad":[]})", state(std::nullopt, false, 0, std::nullopt)},
        {R"(["0.3.0",false,1,null])", state("0.3.0", false, 1, std::nullopt)},
        {R"([null,true,0,"0.5.0",["a","b"]])", state(std::nullopt, true, 0, "0.5.0", {"a", "b"})},
        {" \t\r\n{\"confirmed\":false,\"launches\":0}\n\t ", state(std::nullopt, false, 0, std::nullopt)},
        {R"({"confirmed":false,"launches":0,"active":"\u00e9"})", state("\xC3\xA9", false, 0, std::nullopt)},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_state_file(text);
        // An ASSERT, because the next line dereferences the result; the first refused text
        // therefore ends the test.
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, want) << text;
    }
}

// Many rows are one step away from an accepted text. `-1` and 4294967296 lie just outside the
// range of `launches`, and `1.0` and `1e0` equal one but are not written as integers. Arrays of
// three and of six elements fall on either side of the four or five allowed. `bad` may be absent
// but not null, unlike `active` and `staged`.
TEST(StateFileRead, RejectedTexts) {
    const std::string cases[] = {
        "",
        "null",
        "{}",
        R"({"active":"0.3.0","staged":null,"bad":[],"confirmed":true})",       // launches missing
        R"({"launches":0})",                                                     // confirmed missing
        R"({"confirmed":false,"launches":0,"confirmed":false})",                // a record key twice
        R"({"confirmed":false,"launches":-1})",
        R"({"confirmed":false,"launches":1.0})",
        R"({"confirmed":false,"launches":1e0})",
        R"({"confirmed":false,"launches":4294967296})",
        R"({"confirmed":false,"launches":"1"})",
        R"({"confirmed":"false","launches":0})",
        R"({"confirmed":false,"launches":0,"bad":null})",
        R"({"confirmed":false,"launches":0,"bad":[1]})",
        R"({"confirmed":false,"launches":0,"active":3})",
        R"(["0.3.0",false,1])",
        R"(["0.3.0",false,1,null,[],"x"])",
        R"([null,false,1,null,null])",
        "\xEF\xBB\xBF{\"confirmed\":false,\"launches\":0}",                    // byte-order mark
        "{\"confirmed\":false,\"launches\":0}x",                                // trailing text
        "{\"confirmed\":false,\"launches\":0}\f",                               // form feed is not white space here
        "{\"confirmed\":false,\"launches\":0,\"active\":\"\xFF\"}",             // invalid UTF-8
        R"({"confirmed":false,"launches":0,"active":"\ud800"})",                // lone surrogate
        R"({"confirmed":false,"launches":0} {})",
        R"({"confirmed":false,"launches":0,/*c*/})",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_state_file(text).has_value()) << text;
}

// The form is fixed to the byte: two spaces of indent, null for an absent version, an empty list
// on one line, and no newline at the end.
TEST(StateFileWrite, ExactPrettyForm) {
    EXPECT_EQ(serialize_state_file(StateFile{}),
              "{\n"
              "  \"active\": null,\n"
              "  \"confirmed\": false,\n"
              "  \"launches\": 0,\n"
              "  \"staged\": null,\n"
              "  \"bad\": []\n"
              "}");
    EXPECT_EQ(serialize_state_file(state("0.3.0", false, 1, "0.4.0-rc.1+b7", {"0.2.9", "1.0.0"})),
              "{\n"
              "  \"active\": \"0.3.0\",\n"
              "  \"confirmed\": false,\n"
              "  \"launches\": 1,\n"
              "  \"staged\": \"0.4.0-rc.1+b7\",\n"
              "  \"bad\": [\n"
              "    \"0.2.9\",\n"
              "    \"1.0.0\"\n"
              "  ]\n"
              "}");
}

TEST(StateFileWrite, RoundTripsAndReplacesAtomically) {
    TempDir dir;
    StateFile s = state("0.3.0", true, 0, std::nullopt, {"0.2.5"});
    ASSERT_TRUE(write_state_file(dir.path(), s));
    EXPECT_EQ(read_state_file(dir / "state.json"), s);
    // A temporary file left behind under whatever name would show up in this listing.
    EXPECT_EQ(testing::entries(dir.path()), std::set<std::string>{"state.json"});

    // When the temporary file cannot be written the old state stays whole, and the
    // temporary file goes.
    {
        // Even the default record takes more than one byte, so the save must hit the limit. The
        // inner scope lifts the limit again before the checks.
        testing::FileSizeLimit full(1);
        EXPECT_FALSE(write_state_file(dir.path(), StateFile{}));
    }
    EXPECT_EQ(read_state_file(dir / "state.json"), s);
    EXPECT_EQ(testing::entries(dir.path()), std::set<std::string>{"state.json"});
}

TEST(StateFileWrite, ConcurrentSavesNeverShareATemporaryFile) {
    TempDir dir;
    std::vector<StateFile> written;
    // Record i lists i * 40 refused versions, from 0 to 280, so the eight texts differ in length
    // and a mixture of two saves would not pass for one of them.
    for (int i = 0; i < 8; ++i)
        written.push_back(state("0.3." + std::to_string(i), i % 2 == 0, 0, std::nullopt,
                                std::vector<std::string>(static_cast<std::size_t>(i * 40), "0.2.9")));
    std::vector<std::thread> savers;
    std::atomic<int> failed{0};
    // The threads hold references into `written`, so it must be filled before they start and left
    // unchanged until they are joined.
    for (const StateFile& s : written)
        savers.emplace_back([&dir, &s, &failed] {
            // Eight threads with 100 rounds each make 800 saves to the same name, and not one may
            // fail.
            for (int round = 0; round < 100; ++round)
                if (!write_state_file(dir.path(), s)) ++failed;
        });
    for (auto& t : savers) t.join();
    EXPECT_EQ(failed, 0);
    // Whichever save came last, the file holds one whole record.
    auto text = testing::read_text(dir / "state.json");
    auto parsed = parse_state_file(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Parsing alone would not be enough: the record must also equal one of the eight that were
    // saved.
    EXPECT_NE(std::find(written.begin(), written.end(), *parsed), written.end());
    EXPECT_EQ(testing::entries(dir.path()), std::set<std::string>{"state.json"});
}

TEST(StateFile, TheDeclinedVersionIsWrittenOnlyOnceSetAndReadBack) {
    StateFile s = state(std::nullopt, false, 0, std::nullopt, {"0.2.9"});
    EXPECT_EQ(serialize_state_file(s).find("declined"), std::string::npos);
    // Once set, the key comes last, after `bad`; before that it is left out altogether instead of
    // being written as null.
    s.declined = "0.3.0";
    EXPECT_EQ(serialize_state_file(s),
              "{\n  \"active\": null,\n  \"confirmed\": false,\n  \"launches\": 0,\n  \"staged\": null,\n"
              "  \"bad\": [\n    \"0.2.9\"\n  ],\n  \"declined\": \"0.3.0\"\n}");
    EXPECT_EQ(parse_state_file(serialize_state_file(s)), s);
    EXPECT_FALSE(parse_state_file(R"({"confirmed":false,"launches":0,"declined":3})"));
    // `declined` counts as a record key, so giving it twice rejects the text even though null
    // comes second.
    EXPECT_FALSE(parse_state_file(R"({"confirmed":false,"launches":0,"declined":"0.3.0","declined":null})"));
}

TEST(StateFileRead, MissingOrRejectedFileGivesTheDefaultState) {
    TempDir dir;
    EXPECT_EQ(read_state_file(dir / "state.json"), StateFile{});
    // `launches` is missing, so the whole text is rejected: neither the active version nor the
    // refused one is salvaged from it.
    testing::write_text(dir / "state.json", R"({"active":"0.3.0","confirmed":true,"bad":["0.2.9"]})");
    EXPECT_EQ(read_state_file(dir / "state.json"), StateFile{});
    std::filesystem::remove(dir / "state.json");
    // A directory under the file's name cannot be read as text and must end in the default state
    // too. The file is removed first because the directory needs its name.
    std::filesystem::create_directory(dir / "state.json");
    EXPECT_EQ(read_state_file(dir / "state.json"), StateFile{});
}

// Nothing is normalised: a leading `v`, a trailing space or missing build metadata makes a
// different version.
TEST(StateFile, RefusedVersionsCompareByteForByte) {
    std::vector<std::string> bad = {"0.3.0", "1.0.0+b"};
    EXPECT_TRUE(is_bad_version("0.3.0", bad));
    EXPECT_TRUE(is_bad_version("1.0.0+b", bad));
    EXPECT_FALSE(is_bad_version("1.0.0", bad));
    EXPECT_FALSE(is_bad_version("v0.3.0", bad));
    EXPECT_FALSE(is_bad_version("0.3.0 ", bad));
}

TEST(BundleMeta, ReadAndWrite) {
    EXPECT_EQ(serialize_bundle_meta({"0.3.0", 1}), R"({"version":"0.3.0","native_api":1})");
    // The version is taken as it stands, so `v0.3.0` is read here without complaint. The array
    // form needs exactly two elements.
    const std::pair<std::string, std::optional<BundleMeta>> cases[] = {
        {R"({"version":"0.3.0","native_api":1})", BundleMeta{"0.3.0", 1}},
        {R"({"native_api":2,"x":[],"version":"v0.3.0"})", BundleMeta{"v0.3.0", 2}},
        {R"(["0.3.0",1])", BundleMeta{"0.3.0", 1}},
        {R"({"version":"0.3.0"})", std::nullopt},
        {R"({"version":"0.3.0","native_api":-1})", std::nullopt},
        {R"({"version":"0.3.0","native_api":"1"})", std::nullopt},
        {R"({"version":3,"native_api":1})", std::nullopt},
        {R"(["0.3.0",1,2])", std::nullopt},
        {R"({"version":"0.3.0","native_api":1,"version":"0.3.0"})", std::nullopt},
        {"\"0.3.0\"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_bundle_meta(text), want) << text;
}

}  // namespace
}  // namespace corvane
