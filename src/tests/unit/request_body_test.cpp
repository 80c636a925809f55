/*
 * Pins the arithmetic that limits the memory a request body can take. The command name selects a
 * limit, the announced length gives a first reservation or a refusal, and the buffer then grows by
 * doubling up to one byte past that limit.
 */
#include <gtest/gtest.h>

#include "host/request_body.hpp"

namespace corvane {
namespace {

TEST(RequestBody, EachCommandTakesAtMostItsLargestLegitimateBody) {
    EXPECT_EQ(max_body_bytes("web_update_install"), MAX_BUNDLE_BODY_BYTES);
    EXPECT_EQ(max_body_bytes("fs.write_file"), MAX_FILE_BODY_BYTES);
    EXPECT_EQ(max_body_bytes("web_update_status"), MAX_FILE_BODY_BYTES);
    EXPECT_LT(MAX_BUNDLE_BODY_BYTES, MAX_FILE_BODY_BYTES);
}

TEST(RequestBody, ReservesWhatContentLengthAnnouncesUpToTheLimit) {
    const std::uint64_t limit = MAX_BUNDLE_BODY_BYTES;
    const std::string at = std::to_string(limit);
    const std::string over = std::to_string(limit + 1);
    struct Case {
        const char* name;
        std::optional<std::string> header;
        std::optional<std::size_t> reserved;  // nothing: refused
    };
    // A usable length reserves one byte more, so 10 gives 11. Text that is not a plain number
    // reserves nothing and is not refused, while digits too large for 64 bits count as over the
    // limit.
    const Case cases[] = {
        {"no header", std::nullopt, 0},
        {"empty", "", 0},
        {"zero", "0", 0},
        {"small", "10", 11},
        {"exactly the limit", at, limit + 1},
        {"one byte more", over, std::nullopt},
        {"a terabyte", "1099511627776", std::nullopt},
        {"beyond 64 bits", "99999999999999999999999", std::nullopt},
        {"signed", "-5", 0},
        {"spaces", " 12", 0},
        {"trailing junk", "12abc", 0},
    };
    for (const Case& c : cases) {
        // A null pointer stands for an absent header, which differs from an empty one.
        Result<std::size_t> got = body_reservation(c.header ? &*c.header : nullptr, limit);
        if (c.reserved) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.reserved) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), "the request body is larger than this command takes (" + at + " bytes)") << c.name;
        }
    }
}

TEST(RequestBody, ABufferGrowsByDoublingAndStopsOneBytePastTheLimit) {
    EXPECT_EQ(grown_body_buffer(0, 1000000), 65536u);
    EXPECT_EQ(grown_body_buffer(65536, 1000000), 131072u);
    // Doubling would give 1200000, so the size is cut to the limit plus one. Once there, the next
    // call returns the same size and growth ends.
    EXPECT_EQ(grown_body_buffer(600000, 1000000), 1000001u);
    EXPECT_EQ(grown_body_buffer(1000001, 1000000), 1000001u);
    EXPECT_EQ(grown_body_buffer(std::size_t{1} << 28, MAX_BUNDLE_BODY_BYTES),
              std::size_t{MAX_BUNDLE_BODY_BYTES + 1});
}

}  // namespace
}  // namespace corvane
