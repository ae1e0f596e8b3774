/*
 * Tests two string helpers: OLIBCStrSep, which moves a cursor through a writable buffer and hands
 * back non-empty tokens, and OLIBCStringTrimSpace, which strips blanks and then one pair of
 * quotes, in place or into another buffer. SetRecord plants a known error code first, so a case
 * can tell a refusal (OLIBC_ERR_BAD_PARAMETER) from a call that leaves the record alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"

namespace {

// 0x7700 is the code a case reads back when the call under test must not touch the error record.
void SetRecord() { OLIBCErrorSet(0x7700, "sentinel", 1); }

TEST(StrSep, SkipsEmptyTokens)
{
    struct Case {
        const char *text;
        // One delimiter set per call; a null token is the expected end.
        std::vector<std::pair<const char *, const char *>> calls;
    } cases[] = {
        {"key=value", {{"=", "key"}, {"=", "value"}, {"=", nullptr}}},
        {"=value", {{"=", "value"}, {"=", nullptr}}},
        // The value of "key=" is empty, not an empty token to be returned.
        {"key=\n", {{"=", "key"}, {"\n", nullptr}}},
        {"a==b", {{"=", "a"}, {"=", "b"}, {"=", nullptr}}},
        {"a=b=c", {{"=", "a"}, {"\n", "b=c"}, {"=", nullptr}}},
        {" k ;v; ", {{";", " k "}, {";", "v"}, {";", " "}, {";", nullptr}}},
        {"a,b;;c", {{",;", "a"}, {",;", "b"}, {",;", "c"}, {",;", nullptr}}},
        {"", {{"=", nullptr}}},
        {"===", {{"=", nullptr}}},
        {"abc", {{"", "abc"}, {"", nullptr}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // OLIBCStrSep advances this cursor, and when it returns null the cursor is null too.
        char *cursor = text.data();
        for (const auto &[delim, want] : c.calls) {
            char *token = OLIBCStrSep(&cursor, delim);
            if (!want) {
                EXPECT_EQ(token, nullptr);
                EXPECT_EQ(cursor, nullptr);
                break;
            }
            ASSERT_NE(token, nullptr) << "expected " << want;
            EXPECT_STREQ(token, want);
            // Tokens point into the caller's buffer, not into copies.
            EXPECT_GE(token, text.data());
            EXPECT_LT(token, text.data() + text.size());
        }
    }
}

TEST(StrSep, NullArgumentsGiveNullAndRecordNothing)
{
    char text[] = "a=b";
    char *cursor = text;
    char *none = nullptr;
    SetRecord();
    EXPECT_EQ(OLIBCStrSep(nullptr, "="), nullptr);
    // A cursor that has already reached the end gives null again.
    EXPECT_EQ(OLIBCStrSep(&none, "="), nullptr);
    EXPECT_EQ(OLIBCStrSep(&cursor, nullptr), nullptr);
    // With a null delimiter set, neither the cursor nor the text may change.
    EXPECT_EQ(cursor, text);
    EXPECT_STREQ(text, "a=b");
    EXPECT_EQ(OLIBCErrorGetCode(), 0x7700);
}

TEST(StringTrimSpace, TrimsBlanksThenOnePairOfQuotes)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {" \t\"a b\" \r\n", "a b"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\"a", "\"a"},
        {"\"a\"\"", "a\""},
        {"\"\"a\"\"", "\"a\""},
        {" \t\r\n ", ""},
        {"", ""},
        {"\va", "\va"},
        {"a\f", "a\f"},
        {"  \"  x  \"  ", "  x  "},
        {"key = value", "key = value"},
        {"x", "x"},
        {" \" ", "\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const int want = static_cast<int>(strlen(c.out));

        // Three calls per case: in place with a null output, an output equal to the input, and a
        // separate buffer whose input must come back unchanged.
        std::string inPlace = c.in;
        EXPECT_EQ(OLIBCStringTrimSpace(inPlace.data(), nullptr), want);
        EXPECT_STREQ(inPlace.c_str(), c.out);

        std::string same = c.in;
        EXPECT_EQ(OLIBCStringTrimSpace(same.data(), same.data()), want);
        EXPECT_STREQ(same.c_str(), c.out);

        std::string in = c.in;
        // The '@' filler makes a missing terminator show up as trailing '@' in the comparison.
        std::string out(in.size() + 1, '@');
        EXPECT_EQ(OLIBCStringTrimSpace(in.data(), out.data()), want);
        EXPECT_STREQ(out.c_str(), c.out);
        EXPECT_EQ(in, c.in);
    }
}

TEST(StringTrimSpace, OutputInsideTheInputIsRefused)
{
    char buf[] = "@ \"ab\" ";
    char *in = buf + 1;
    const size_t n = strlen(in);
    // Every output from in+1 up to the terminator at in+n lies inside the input, so each is
    // refused and the buffer stays as it was.
    for (char *out : {in + 1, in + 3, in + n}) {
        SCOPED_TRACE(out - in);
        SetRecord();
        EXPECT_EQ(OLIBCStringTrimSpace(in, out), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(buf, "@ \"ab\" ");
    }
    SetRecord();
    EXPECT_EQ(OLIBCStringTrimSpace(nullptr, buf), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);

    // Beginning before the input is fine: the move is overlap-safe.
    EXPECT_EQ(OLIBCStringTrimSpace(in, buf), 2);
    // The input " \"ab\" " trims to "ab", length 2, written from buf.
    EXPECT_STREQ(buf, "ab");
}

TEST(StringTrimSpace, OutputJustBehindTheInputIsAccepted)
{
    char buf[16] = " ab ";
    // The terminator of " ab " is at buf+4, so buf+5 is the first position past the input.
    EXPECT_EQ(OLIBCStringTrimSpace(buf, buf + 5), 2);
    EXPECT_STREQ(buf + 5, "ab");
    EXPECT_STREQ(buf, " ab ");
}

}  // namespace
