#include "meeting/host/json.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace vexa::meeting {
namespace {

struct StringCase {
    std::string text;
    std::string literal;
};

TEST(Json, EscapesStringsAsTheEventStreamNeeds) {
    const StringCase cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},  // quote and backslash escaped, solidus kept
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
        {"micrófono → ñ", "\"micrófono → ñ\""},
        {"\xF0\x9F\x8E\xA4", "\"\xF0\x9F\x8E\xA4\""},  // outside the BMP, raw bytes
    };
    for (const auto& c : cases) EXPECT_EQ(json(c.text), c.literal) << c.text;
}

TEST(Json, TextThatIsNotUtf8BecomesTheEmptyLiteral) {
    for (const std::string text : {"\xff", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80", "\x80x",
                                   "\xf4\x90\x80\x80"}) {
        EXPECT_EQ(json(text), R"("")");
    }
}

struct NumberCase {
    double value;
    int decimals;
    std::string text;
};

TEST(Json, FormatsNumbersWithAFixedCountOfDecimals) {
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {0.7715625, 2, "0.77"},   {0.0123456, 5, "0.01235"}, {12.345, 2, "12.35"},
        {-0.001, 2, "-0.00"},     {90, 2, "90.00"},          {1e6, 2, "1000000.00"},
        {std::nan(""), 2, "0.00"}, {-inf, 5, "0.00000"},      {inf, 2, "0.00"},
        {0.125, 2, "0.12"},  // exact binary tie rounds to even, as printf does
        {3, 0, "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(json(c.value, c.decimals), c.text) << c.value;
}

// A locale whose decimal separator is a comma, built from the system's locale sources into a
// private directory so the test does not depend on what the machine has generated.
TEST(Json, NumbersIgnoreTheProcessLocale) {
    const auto dir = std::filesystem::temp_directory_path() / "vexa-locale-test";
    std::filesystem::create_directories(dir);
    const auto command = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() +
                         " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8";
    ::setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5") << "the test locale should use a decimal comma";

    EXPECT_EQ(json(1.5, 2), "1.50");
    EXPECT_EQ(json(1234567.891, 2), "1234567.89");

    ::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexa::meeting
