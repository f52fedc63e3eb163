// The session token: fresh, well-formed, compared exactly; and cookies read from headers.
#include <gtest/gtest.h>

#include "host/web/webtoken.h"

// Pins three helpers: a fresh token is 32 lowercase hex digits and two in a row differ, comparison
// accepts only an identical token that is not empty, and a cookie lookup by exact name gives an
// empty string when that name is absent.
TEST(WebToken, FreshTokensAreThirtyTwoHexDigitsAndDiffer)
{
    std::string a = KVWEB_NEW_TOKEN(), b = KVWEB_NEW_TOKEN();
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(WebToken, ComparesWholeTokens)
{
    const std::string t = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string given;
        bool same;
    } cases[] = {
        {t, true},
        {"0123456789abcdef0123456789abcdee", false}, // last digit
        {"1123456789abcdef0123456789abcdef", false}, // first digit
        {t.substr(0, 31), false},                    // a prefix
        {t + "0", false},                            // longer
        {"", false},
        {"0123456789ABCDEF0123456789ABCDEF", false}, // case matters
    };
    for (const Case &c : cases) EXPECT_EQ(KVWEB_SAME_TOKEN(c.given, t), c.same) << c.given;
    EXPECT_FALSE(KVWEB_SAME_TOKEN("", "")); // an empty token never opens the door
}

TEST(WebToken, ReadsOneCookieOfAHeader)
{
    // The name has to fill everything from the start of a cookie to its first equals sign, so
    // xkvtoken, kvtokenx and a value that itself holds kvtoken= find nothing, and nothing found
    // looks the same as an empty value.
    struct Case {
        const char *header;
        const char *value;
    } cases[] = {
        {"kvtoken=abc", "abc"},
        {"a=1; kvtoken=abc; b=2", "abc"},
        {"a=1;kvtoken=abc", "abc"},
        {"xkvtoken=abc", ""},
        {"kvtokenx=abc", ""},
        {"a=kvtoken=abc", ""},
        {"", ""},
        {"kvtoken=", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(KVWEB_COOKIE_VALUE(c.header, "kvtoken"), c.value) << c.header;
}
