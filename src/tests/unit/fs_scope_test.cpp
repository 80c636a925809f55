/*
 * Checks which paths the page may write, how the files are written and which addresses may be
 * opened. Patterns become rules through parse_fs_allow, an FsScope combines them with folders and
 * files granted at run time, and a path that passes check goes on to write_whole_file. The fixture
 * builds a small home folder with links leading out of Downloads, so the tests run against a real
 * file system. Address checks need no fixture and compare a URL with a list of patterns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/app_config.hpp"
#include "lib/fs_scope.hpp"
#include "test_support.hpp"

namespace corvane {
namespace generated {
extern const std::string_view kConfigText;
}  // namespace generated
namespace {

// The scopes as the built configuration states them.
const Capability& configured() {
    // Parsed once, on the first call, and kept for the whole run, so the returned reference stays
    // valid. If parsing fails, the test that called first is marked failed and later callers get a
    // default Capability.
    static const Capability capability = [] {
        auto cfg = parse_app_config(generated::kConfigText);
        EXPECT_TRUE(cfg.ok());
        return cfg.ok() ? cfg->capability : Capability{};
    }();
    return capability;
}

// A pattern that does not parse fails the test and yields no rules, and a scope without rules or
// grants allows nothing.
std::vector<FsAllowRule> rules(const std::vector<std::string>& patterns) {
    auto parsed = parse_fs_allow(patterns);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : std::vector<FsAllowRule>{};
}

namespace fs = std::filesystem;
using testing::TempDir;
using testing::entries;
using testing::read_text;
using testing::write_text;

class Scope : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The file "secret" lies beside Downloads, not in it,
    // and two links inside Downloads lead out: to-home through a folder and secret-link straight
    // to the file.
    void SetUp() override {
        fs::create_directories(tmp / "home/Downloads/sub");
        fs::create_directories(tmp / "home/picked/deeper");
        fs::create_directories(tmp / "home/other");
        write_text(tmp / "home/secret", "keep");
        fs::create_directory_symlink(tmp / "home", tmp / "home/Downloads/to-home");
        fs::create_symlink(tmp / "home/secret", tmp / "home/Downloads/secret-link");
    }
    FsScope scope(std::optional<fs::path> persist = std::nullopt) {
        return scope_of(configured().fs_allow, std::move(persist));
    }
    FsScope scope_of(const std::vector<std::string>& allow, std::optional<fs::path> persist = std::nullopt) {
        // The lambda reaches tmp through this, so a scope must not outlive the fixture; the tests
        // keep theirs local.
        return FsScope(rules(allow), [this] { return std::optional<fs::path>(tmp / "home/Downloads"); },
                       std::move(persist));
    }
    std::string p(const std::string& rel) const { return (tmp / rel).string(); }
    TempDir tmp;
};

TEST_F(Scope, AllowsTheDownloadsFolderAndGrantsOnly) {
    FsScope s = scope();
    struct Case {
        std::string path;
        bool allowed;
    };
    // A path is judged by where it leads, not by its text. Downloads/sub/../../secret climbs to
    // home/secret, and to-home/secret gets there through a link, so both are refused.
    // Downloads-evil shares the leading characters but is another folder. The zero byte is added
    // as a std::string because a plain literal would end at it.
    const Case cases[] = {
        {p("home/Downloads/report.pdf"), true},
        {p("home/Downloads/sub/x.txt"), true},
        {p("home/Downloads//./sub/x.txt"), true},
        {p("home/Downloads"), true},
        {p("home/Downloads/../secret"), false},
        {p("home/Downloads/sub/../../secret"), false},
        {p("home/Downloads/to-home/secret"), false},
        {p("home/Downloads-evil/x"), false},
        {p("home/other/x.txt"), false},
        {"relative/x.txt", false},
        {"", false},
        {"/", false},
        {std::string(p("home/Downloads/a")) + std::string(1, '\0') + "b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(s.check(c.path).ok(), c.allowed) << c.path;
}

TEST_F(Scope, TheConfiguredPatternsAreTheRules) {
    struct Case {
        std::vector<std::string> allow;
        std::string path;
        bool allowed;
    };
    // An absolute pattern has to be built at run time, since the temporary folder is part of it.
    const std::string other = p("home/other");
    const Case cases[] = {
        // Everything below, not the folder itself.
        {{"$DOWNLOADS/**"}, p("home/Downloads/sub/x.txt"), true},
        {{"$DOWNLOADS/**"}, p("home/Downloads"), false},
        // The folder itself only.
        {{"$DOWNLOADS"}, p("home/Downloads"), true},
        {{"$DOWNLOADS"}, p("home/Downloads/x.txt"), false},
        // A folder below the downloads folder, and an absolute one.
        {{"$DOWNLOADS/sub/**"}, p("home/Downloads/sub/x.txt"), true},
        {{"$DOWNLOADS/sub/**"}, p("home/Downloads/x.txt"), false},
        {{other + "/**"}, p("home/other/x.txt"), true},
        {{other + "/**"}, p("home/Downloads/x.txt"), false},
        // Nothing configured: nothing allowed.
        {{}, p("home/Downloads/x.txt"), false},
    };
    for (const auto& c : cases) {
        std::string allow;
        for (const auto& a : c.allow) allow += a + " ";
        EXPECT_EQ(scope_of(c.allow).check(c.path).ok(), c.allowed) << allow << "-> " << c.path;
    }
    // Without a downloads folder its rules allow nothing.
    FsScope none(rules({"$DOWNLOADS", "$DOWNLOADS/**"}), [] { return std::optional<fs::path>(); }, std::nullopt);
    EXPECT_FALSE(none.check(p("home/Downloads/x.txt")).ok());
}

TEST(FsAllow, PatternsOfAnotherFormAreRefused) {
    for (const char* bad : {"Downloads/**", "$HOME/**", "$DOWNLOADSX", "$DOWNLOADS/*.pdf", "/tmp/../etc/**",
                            "$DOWNLOADS/a/**/b", ""})
        EXPECT_FALSE(parse_fs_allow({bad}).ok()) << bad;
    auto ok = parse_fs_allow({"$DOWNLOADS", "$DOWNLOADS/**", "/srv/shared/**"});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 3u);
}

TEST_F(Scope, DialogGrantsAddFoldersAndSingleFilesAndPersistPrivately) {
    fs::path persist = tmp / "data/fs-scope.json";
    {
        // SetUp makes no "data" folder, so keeping the grants has to create it. The scope ends
        // with this block, and the later one can learn of the grants only from the file.
        FsScope s = scope(persist);
        s.grant_folder(tmp / "home/picked");
        s.grant_file(tmp / "home/other/chosen.pdf");
        EXPECT_TRUE(s.check(p("home/picked/deeper/x")).ok());
        EXPECT_TRUE(s.check(p("home/other/chosen.pdf")).ok());
        EXPECT_FALSE(s.check(p("home/other/sibling.pdf")).ok());
    }
    struct stat st {};
    ASSERT_EQ(::stat(persist.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FsScope again = scope(persist);  // the next run
    EXPECT_TRUE(again.check(p("home/picked/x")).ok());
    EXPECT_TRUE(again.check(p("home/other/chosen.pdf")).ok());
    FsScope portable = scope();  // nothing kept without a file
    EXPECT_FALSE(portable.check(p("home/picked/x")).ok());
}

TEST_F(Scope, WritesWholeFilesThroughATemporaryAndNeverFollowsALastLink) {
    FsScope s = scope();
    auto target = s.check(p("home/Downloads/out.txt"));
    ASSERT_TRUE(target.ok());
    Bytes content{'a', 'b', 'c'};
    ASSERT_TRUE(write_whole_file(*target, content, true).ok());
    EXPECT_EQ(read_text(tmp / "home/Downloads/out.txt"), "abc");
    // With true as the last argument an existing file is an error and keeps its content; with
    // false it is replaced. The distinct kExistsError lets a caller tell a taken name from other
    // failures.
    auto again = write_whole_file(*target, Bytes{'x'}, true);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kExistsError);
    EXPECT_EQ(read_text(tmp / "home/Downloads/out.txt"), "abc");
    ASSERT_TRUE(write_whole_file(*target, Bytes{'x'}, false).ok());
    EXPECT_EQ(read_text(tmp / "home/Downloads/out.txt"), "x");

    // Links in the parent folders are resolved by the check, but the last name is not. This path
    // therefore passes although its target lies outside Downloads, and the write has to deal with
    // the link.
    auto link = s.check(p("home/Downloads/secret-link"));
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(write_whole_file(*link, Bytes{'n'}, false).ok());
    EXPECT_EQ(read_text(tmp / "home/secret"), "keep");
    // The new file took the place of the link itself, which is why home/secret still reads "keep".
    EXPECT_FALSE(fs::is_symlink(tmp / "home/Downloads/secret-link"));
    // The exact listing also shows that no temporary file stayed behind.
    EXPECT_EQ((entries(tmp / "home/Downloads")),
              (std::set<std::string>{"out.txt", "secret-link", "sub/", "to-home/"}));
}

TEST_F(Scope, AFolderSwappedForALinkAfterTheCheckIsNotWrittenThrough) {
    // As if Downloads/to-home had been a real folder when it was checked.
    auto written = write_whole_file(tmp / "home/Downloads/to-home/other/x.txt", Bytes{'x'}, false);
    // The path went to the write without a check, so the refusal is the work of write_whole_file
    // alone. Had it followed to-home, the file would have appeared in home/other, which exists.
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(fs::exists(tmp / "home/other/x.txt"));
}

TEST_F(Scope, AFailedWriteLeavesNothingBehind) {
    fs::create_directory(tmp / "home/Downloads/taken");
    auto target = scope().check(p("home/Downloads/taken"));
    ASSERT_TRUE(target.ok());
    EXPECT_FALSE(write_whole_file(*target, Bytes{'x'}, false).ok());  // a folder holds the name
    // The folder keeps its name and no temporary file is left, so a failed replacement has cleaned
    // up after itself.
    EXPECT_EQ((entries(tmp / "home/Downloads")),
              (std::set<std::string>{"secret-link", "sub/", "taken/", "to-home/"}));
}

TEST_F(Scope, FileStateDoesNotFollowLinks) {
    auto state = file_state(tmp / "home/Downloads/secret-link");
    ASSERT_TRUE(state.ok());
    // The result has three outcomes: an error, success with no value when nothing has that name,
    // and success with a state. Both layers are checked before the state is read.
    ASSERT_TRUE(state->has_value());
    EXPECT_TRUE((*state)->is_symlink);
    auto missing = file_state(tmp / "home/Downloads/none");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
}

TEST(OpenUrl, TheConfiguredSchemesWithAWellFormedAddress) {
    struct Case {
        const char* url;
        bool ok;
    };
    // The scheme is matched without case, web addresses need "//" and a host, and mailto needs
    // something after the colon. Spaces and control characters such as \x01 or a line feed are
    // refused wherever they stand.
    const Case cases[] = {
        {"https://example.com/a?b=c#d", true},
        {"HTTP://Example.com", true},
        {"http://user@host:8080/x", true},
        {"mailto:someone@example.com", true},
        {"MAILTO:someone@example.com?subject=Hi", true},
        {"tel:+123", true},
        {"mailto:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:example.com", false},
        {"http://exa mple.com", false},
        {"http://example.com/\x01", false},
        {"mailto:a@b.c\n", false},
        {"ftp://example.com", false},
        {"//example.com", false},
        {"", false},
    };
    const auto& allow = configured().opener_allow;
    for (const auto& c : cases) EXPECT_EQ(checked_open_url(c.url, allow).ok(), c.ok) << c.url;
}

TEST(OpenUrl, OnlyWhatTheScopeNames) {
    const std::vector<std::string> web = {"http://*", "https://*"};
    EXPECT_FALSE(checked_open_url("mailto:someone@example.com", web).ok());
    EXPECT_TRUE(checked_open_url("https://example.com", web).ok());
    const std::vector<std::string> one_site = {"https://example.com/*"};
    EXPECT_TRUE(checked_open_url("https://example.com/docs", one_site).ok());
    // The text before the star ends in a slash, so the host must end there too. This address has
    // "." where the pattern has "/" and does not match.
    EXPECT_FALSE(checked_open_url("https://example.com.evil.net/docs", one_site).ok());
    EXPECT_FALSE(checked_open_url("https://example.com", {}).ok());
    // A pattern needs a lower-case scheme that starts with a letter. These have no scheme, an
    // upper-case one, an empty one, and one starting with a digit.
    for (const char* bad : {"*", "HTTP://*", "://x", "1tel:*"}) EXPECT_FALSE(check_opener_allow({bad}).ok()) << bad;
    EXPECT_TRUE(check_opener_allow({"mailto:*", "tel:*"}).ok());
}

}  // namespace
}  // namespace corvane
