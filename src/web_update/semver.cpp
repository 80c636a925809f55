/*
 * Parses strict semantic version text and ranks two parsed versions. parse_version runs a
 * single-use Parser that moves one cursor left to right, and the first problem ends the run with
 * an error naming the place. compare_versions works on the parsed fields, number by number and
 * then identifier list by identifier list, with -1, 0 or 1 as the result at each level.
 * Identifiers stay text, so their digits may be longer than a 64-bit integer holds and are still
 * ranked by value.
 */
#include "web_update/semver.hpp"

#include <algorithm>

namespace corvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string describe(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return "end of input";
    // The unsigned cast keeps bytes from 0x80 up positive, so the shift below gives a valid index
    // into hex: byte 0xC3 is reported as "byte 0xc3".
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c < 0x7f) return std::string("character '") + static_cast<char>(c) + "'";
    static const char* hex = "0123456789abcdef";
    return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

// Holds a view of the text, so the text must outlive the parser. i_ is the next unread byte, and
// each step leaves it just behind what it accepted.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Version> run() {
        if (s_.empty()) return fail("empty string, expected a semantic version");
        Version v;
        if (auto r = number("major version", v.major); !r) return Error{r.error()};
        if (auto r = expect('.', "major version"); !r) return Error{r.error()};
        if (auto r = number("minor version", v.minor); !r) return Error{r.error()};
        if (auto r = expect('.', "minor version"); !r) return Error{r.error()};
        if (auto r = number("patch version", v.patch); !r) return Error{r.error()};
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
            if (auto r = identifiers("pre-release", true, v.pre); !r) return Error{r.error()};
        }
        if (i_ < s_.size() && s_[i_] == '+') {
            ++i_;
            if (auto r = identifiers("build metadata", false, v.build); !r) return Error{r.error()};
        }
        // Each part stops at the first byte it cannot use, so leftovers surface here: "1.2.3 "
        // fails with the space named as coming after the patch version. A list that was parsed
        // holds at least one identifier, which is why an empty one means that the part was absent.
        if (i_ < s_.size())
            return fail("unexpected " + describe(s_, i_) + " after " +
                        (v.build.empty() ? (v.pre.empty() ? "patch version" : "pre-release")
                                         : "build metadata"));
        return v;
    }

private:
    Result<void> expect(char c, const char* after) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return {};
        }
        return fail("unexpected " + describe(s_, i_) + " after " + after + ", expected '" + c + "'");
    }

    // Takes the longest run of digits and sets `out` only on success. A lone "0" passes, "02" does
    // not.
    Result<void> number(const char* what, std::uint64_t& out) {
        std::size_t start = i_;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        if (i_ == start) return fail("unexpected " + describe(s_, i_) + " while parsing " + what);
        if (i_ - start > 1 && s_[start] == '0') return fail(std::string("invalid leading zero in ") + what);
        std::uint64_t value = 0;
        for (std::size_t k = start; k < i_; ++k) {
            std::uint64_t d = static_cast<std::uint64_t>(s_[k] - '0');
            // Tested before multiplying, because unsigned arithmetic would wrap silently. With
            // value at 1844674407370955161 a next digit of 5 still fits, since that gives
            // UINT64_MAX, while 6 is refused.
            if (value > (UINT64_MAX - d) / 10) return fail(std::string("value of ") + what + " is too large");
            value = value * 10 + d;
        }
        out = value;
        return {};
    }

    // Reads identifiers separated by dots, starting behind the '-' or '+'. A hyphen is an
    // identifier character, so "a-b" is one identifier, and "a..b" or a trailing dot fails as
    // empty. numeric_rules refuses "01" in a pre-release, while build metadata may hold it.
    Result<void> identifiers(const char* what, bool numeric_rules, std::vector<std::string>& out) {
        for (;;) {
            std::size_t start = i_;
            while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
            if (i_ == start) {
                if (i_ < s_.size() && s_[i_] != '.' && s_[i_] != '+')
                    return fail("unexpected " + describe(s_, i_) + " in " + what);
                return fail(std::string("empty identifier in ") + what);
            }
            std::string_view id = s_.substr(start, i_ - start);
            bool numeric = std::all_of(id.begin(), id.end(), is_digit);
            if (numeric_rules && numeric && id.size() > 1 && id[0] == '0')
                return fail(std::string("invalid leading zero in ") + what + " identifier");
            out.emplace_back(id);
            if (i_ < s_.size() && s_[i_] == '.') {
                ++i_;
                continue;
            }
            return {};
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool all_digits(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Compares digit strings of any length without converting them. Once leading zeros are gone the
// longer one is larger ("10" over "9"), and equal lengths compare digit by digit. Zero strips to
// an empty view and so ranks below every other number.
int compare_numeric_text(const std::string& a, const std::string& b) {
    auto strip = [](const std::string& s) {
        std::size_t k = s.find_first_not_of('0');
        return k == std::string::npos ? std::string_view{} : std::string_view(s).substr(k);
    };
    std::string_view x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    // Equal values written differently ("01" and "1", build metadata only): keep a total order.
    if (int c = a.compare(b)) return c < 0 ? -1 : 1;
    return 0;
}

int compare_identifier(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) return compare_numeric_text(a, b);
    if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The first differing pair decides; if one list is the start of the other, the shorter ranks
// lower, so "alpha" comes before "alpha.1".
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k)
        if (int c = compare_identifier(a[k], b[k])) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Result<Version> parse_version(std::string_view text) { return Parser(text).run(); }

int compare_versions(const Version& a, const Version& b) {
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // Needed before the list comparison, which would rank an empty list lowest, whereas 1.0.0 must
    // rank above 1.0.0-rc.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_lists(a.pre, b.pre)) return c;
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_lists(a.build, b.build);
}

}  // namespace corvane
