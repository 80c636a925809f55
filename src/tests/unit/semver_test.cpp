/*
 * Checks the version parser and the ordering built on it. Accepted texts are compared part by
 * part, rejected ones by their exact message, and a sorted list is then parsed and compared pair
 * by pair.
 */
#include <gtest/gtest.h>

#include "web_update/semver.hpp"

namespace corvane {
namespace {

TEST(Semver, AcceptsStrictVersions) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre, build;
    };
    // Identifiers stay text, so build metadata keeps "001" with its zeros, whereas a numeric
    // pre-release identifier may not start with one. The largest major number is the top of 64
    // bits; one more is rejected in the next test.
    const Case cases[] = {
        {"0.2.1", 0, 2, 1, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0+001", 1, 0, 0, {}, {"001"}},
        {"1.0.0-rc.1+build.1.sha-5114f85", 1, 0, 0, {"rc", "1"}, {"build", "1", "sha-5114f85"}},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
    }
}

TEST(Semver, RejectsAnythingLooser) {
    // The message names the first problem and the part being read. A character outside ASCII is
    // reported by its first byte, so the two bytes C3 A9 give 0xc3.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semantic version"},
        {"v0.3.0", "unexpected character 'v' while parsing major version"},
        {"0.3", "unexpected end of input after minor version, expected '.'"},
        {"1.2.3.4", "unexpected character '.' after patch version"},
        {"01.2.3", "invalid leading zero in major version"},
        {"1.02.3", "invalid leading zero in minor version"},
        {"1.2.03", "invalid leading zero in patch version"},
        {" 1.2.3", "unexpected character ' ' while parsing major version"},
        {"1.2.3 ", "unexpected character ' ' after patch version"},
        {"1.2.3-", "empty identifier in pre-release"},
        {"1.2.3-a..b", "empty identifier in pre-release"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3+", "empty identifier in build metadata"},
        {"1.2.3+a..b", "empty identifier in build metadata"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release"},
        {"1.2.3+\xC3\xA9", "unexpected byte 0xc3 in build metadata"},
        {"18446744073709551616.0.0", "value of major version is too large"},
        {"1.x.3", "unexpected character 'x' while parsing minor version"},
    };
    for (const auto& [text, message] : cases) {
        auto v = parse_version(text);
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_EQ(v.error(), message) << text;
    }
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
    // Each row is strictly less than the next one.
    const char* ascending[] = {
        "0.2.0",
        "0.2.1-alpha",
        "0.2.1-alpha.1",
        "0.2.1-alpha.beta",
        "0.2.1-beta",
        "0.2.1-beta.2",
        "0.2.1-beta.11",
        "0.2.1-rc.1",
        "0.2.1",
        "0.2.1+1",
        "0.2.1+2",
        "0.2.1+10",
        "0.2.1+10.a",
        "0.2.1+a",
        "0.2.2",
        "0.10.0",
        "1.0.0",
    };
    // Compares neighbours, so the bound stops one short of the end. Numeric identifiers compare as
    // numbers: beta.2 comes before beta.11, which text order would reverse. Build metadata counts
    // as well, though the semantic versioning standard ignores it for precedence: 0.2.1 is below
    // 0.2.1+1, and a number such as 10 is below the word "a".
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        // Both directions are checked because a caller may pass the versions either way round;
        // only the sign of the result matters.
        EXPECT_GT(compare_versions(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_EQ(compare_versions(*a, *a), 0) << ascending[i];
    }
}

}  // namespace
}  // namespace corvane
