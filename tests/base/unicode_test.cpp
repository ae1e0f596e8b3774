/*
 * Tests the library's Unicode helpers: upper-casing UTF-8 into a caller's buffer, upper-casing
 * UTF-16 into a malloc'd buffer that the call may grow, comparing UTF-8 texts without regard to
 * case by root collation, and opening that collator lazily. Before a failing call, each test
 * presets the error record to a sentinel. It then checks the code and the name the call wrote
 * there, or that a successful call left the sentinel in place. A ucol_open defined here sits in
 * front of ICU's, so the collator tests can count opens and make them fail without touching the
 * machine's data.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "base/base.h"
#include "tests/support/child.h"

// ICU's headers rename ucol_open to its versioned name, so this definition
// takes the place of the library's for every caller in this program. It lets
// a test stand in for a machine without collation data and count the opens.
namespace {
// Set inside a child test only, to make every open fail until it is cleared again.
bool gCollatorMissing = false;
// Counts every call to the ucol_open below, failed ones included, so a test can tell a cached
// handle from a retry.
int gCollatorOpens = 0;
}  // namespace

// Two levels so the argument is macro-expanded first: OVRI_STR(ucol_open) yields ICU's versioned
// symbol name, which is the name dlsym must look up.
#define OVRI_STR2(x) #x
#define OVRI_STR(x) OVRI_STR2(x)

extern "C" UCollator *ucol_open(const char *loc, UErrorCode *status)
{
    // Counted before the failure branch, so a refused open still shows as an attempt.
    ++gCollatorOpens;
    // Fails as if the collation data could not be read: null handle and a file-access status.
    if (gCollatorMissing) {
        *status = U_FILE_ACCESS_ERROR;
        return nullptr;
    }
    using OpenFn = UCollator *(*)(const char *, UErrorCode *);
    // Looked up once per process; RTLD_NEXT finds the next definition after this program's own,
    // which is ICU's.
    static auto real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, OVRI_STR(ucol_open)));
    return real ? real(loc, status) : nullptr;
}

namespace {

using testsupport::InChild;

// Any call that writes the error record replaces this known code, so an unchanged 0x7700 proves a
// call left the record alone.
void SetRecord() { OLIBCErrorSet(0x7700, "sentinel", 1); }

// Heap buffer of cUnits units, so the UTF-16 upper-casing can regrow it through its pointer;
// copies s with its NUL, but never more than cUnits units. The caller frees it.
UChar *MallocUnits(const std::u16string &s, size_t cUnits)
{
    auto *p = static_cast<UChar *>(malloc(cUnits * sizeof(UChar)));
    memcpy(p, s.c_str(), std::min(cUnits, s.size() + 1) * sizeof(UChar));
    return p;
}

TEST(UnicodeUTF8StrUpper, UpperCasesByTheFullRootRules)
{
    // result is the full length in bytes of the upper-cased text without its NUL, returned even
    // when it did not fit; e.g. "straße" is 7 bytes and "STRASSE" is 7, so 8 bytes fit and 7 leave
    // the buffer empty.
    struct Case {
        const char *in;
        int cbOut;
        const char *out;  // what the buffer holds afterwards
        int result;
    } cases[] = {
        {"straße", 16, "STRASSE", 7},
        {"straße", 8, "STRASSE", 7},
        // Needs cbOut bytes or more: emptied, not cut, and the length told.
        {"straße", 7, "", 7},
        {"straße", 1, "", 7},
        {"abc", 4, "ABC", 3},
        {"abc", 3, "", 3},
        {"", 4, "", 0},
        {"", 1, "", 0},
        // Root rules, not Turkish: the dotless capital I.
        {"istanbul", 16, "ISTANBUL", 8},
        // One code unit that upper-cases to three: the UTF-16 buffer of
        // 2n + 1 units has to grow.
        {"\u0390", 16, "\u0399\u0308\u0301", 6},
        {"\ufb03\ufb03\ufb03", 16, "FFIFFIFFI", 9},
        {"ǆemal ΐΐΐ", 64, "ǄEMAL \u0399\u0308\u0301\u0399\u0308\u0301\u0399\u0308\u0301", 25},
        {"日本語 abc", 32, "日本語 ABC", 13},
        {"𝔞x", 16, "𝔞X", 5},
        {"Ⓐⓑ", 16, "ⒶⒷ", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " into " + std::to_string(c.cbOut));
        // Pre-filled with '@' so any byte written at or beyond cbOut shows up in the loop below.
        char buf[80];
        memset(buf, '@', sizeof(buf));
        EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(c.in, buf, c.cbOut), c.result);
        // Comparing with "" works only because a result that does not fit still puts a NUL in byte
        // 0.
        EXPECT_STREQ(buf, c.out);
        for (size_t i = static_cast<size_t>(c.cbOut); i < sizeof(buf); ++i) {
            ASSERT_EQ(buf[i], '@') << "byte " << i;
        }
        // Asking for the length only.
        EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(c.in, nullptr, 0), c.result);
        char untouched = '@';
        EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(c.in, &untouched, 0), c.result);
        EXPECT_EQ(untouched, '@');
    }
}

TEST(UnicodeUTF8StrUpper, LongTextThatGrows)
{
    std::string in;
    std::string want;
    // Each round turns 5 bytes into 9 (ß to SS, one two-byte letter to three two-byte letters), so
    // 25000 input bytes become 45000.
    for (int i = 0; i < 5000; ++i) {
        in += "ß\u0390a";
        want += "SS\u0399\u0308\u0301A";
    }
    // Exactly one byte more than the result, room for its NUL and nothing else.
    std::string out(want.size() + 1, '@');
    EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(in.c_str(), out.data(), static_cast<int>(out.size())),
              static_cast<int>(want.size()));
    EXPECT_STREQ(out.c_str(), want.c_str());
}

TEST(UnicodeUTF8StrUpper, InvalidUTF8AndBadArguments)
{
    struct Case {
        const char *what;
        const char *in;
        char *out;
        int cbOut;
        int code;
    } cases[] = {
        {"lone 0xFF", "ab\xff", nullptr, 8, OLIBC_ERR_UNICODE},
        {"cut sequence", "ab\xc3", nullptr, 8, OLIBC_ERR_UNICODE},
        {"overlong slash", "\xc0\xaf", nullptr, 8, OLIBC_ERR_UNICODE},
        {"encoded surrogate", "\xed\xa0\x80", nullptr, 8, OLIBC_ERR_UNICODE},
        {"stray continuation", "a\x80z", nullptr, 8, OLIBC_ERR_UNICODE},
        {"null input", nullptr, nullptr, 8, OLIBC_ERR_BAD_PARAMETER},
        {"negative size", "abc", nullptr, -1, OLIBC_ERR_BAD_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char buf[8];
        memset(buf, '@', sizeof(buf));
        SetRecord();
        // Every failure returns -1 and leaves all 8 bytes of buf as they were, checked below.
        EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(c.in, buf, c.cbOut), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), c.code);
        // The record names the upper-casing itself, also for a failure found
        // by the conversion it shares with the comparison.
        EXPECT_STREQ(OLIBCErrorGetFile(), "unicode_utf8str_upper");
        EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '@'));
    }
    SetRecord();
    // A size above 0 with no buffer is refused as a bad parameter, not treated as a length query.
    EXPECT_EQ(OLIBCUnicodeUTF8StrUpper("abc", nullptr, 4), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    // The length-only form still judges the text.
    SetRecord();
    EXPECT_EQ(OLIBCUnicodeUTF8StrUpper("\xff", nullptr, 0), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_UNICODE);
}

TEST(UnicodeUTF16StrUpper, GrowsTheBufferUntilTheResultEndsInNul)
{
    struct Case {
        std::u16string in;
        int cchOut;
        std::u16string out;
    } cases[] = {
        {u"a", 1, u"A"},
        {u"ab", 2, u"AB"},   // exactly filled, no room for the NUL
        {u"ab", 3, u"AB"},
        {u"ß", 2, u"SS"},
        {u"ß", 1, u"SS"},
        {u"\u0390", 2, u"\u0399\u0308\u0301"},
        {u"xyz", 64, u"XYZ"},
        {u"", 1, u""},
    };
    for (const auto &c : cases) {
        // The capacity given is in UTF-16 units; the call may realloc buf to fit the result and
        // its NUL.
        SCOPED_TRACE(c.cchOut);
        UChar *buf = MallocUnits(u"", static_cast<size_t>(c.cchOut));
        // m counts units without the NUL; e.g. "ß" with capacity 1 gives "SS", so m is 2 and buf
        // must have grown to 3 units.
        int m = OLIBCUnicodeUTF16StrUpper(c.in.c_str(), &buf, c.cchOut);
        EXPECT_EQ(m, static_cast<int>(c.out.size()));
        // Read through the terminator: a buffer that was not regrown to
        // m + 1 units shows here (and to the address sanitizer).
        if (m >= 0) {
            EXPECT_EQ(std::u16string(buf, static_cast<size_t>(m) + 1), c.out + u'\0');
        }
        free(buf);
    }
}

TEST(UnicodeUTF16StrUpper, RefusesBadArgumentsAndReportsIcuFailures)
{
    UChar *buf = MallocUnits(u"", 4);
    UChar *none = nullptr;
    struct Case {
        const char *what;
        const UChar *in;
        UChar **pOut;
        int cch;
        int code;
    } cases[] = {
        {"null input", nullptr, &buf, 4, OLIBC_ERR_BAD_PARAMETER},
        {"null pszOut", u"a", nullptr, 4, OLIBC_ERR_BAD_PARAMETER},
        {"zero capacity", u"a", &buf, 0, OLIBC_ERR_BAD_PARAMETER},
        {"negative capacity", u"a", &buf, -2, OLIBC_ERR_BAD_PARAMETER},
        // Not a lack of room: ICU refuses a missing buffer.
        {"no buffer", u"a", &none, 4, OLIBC_ERR_UNICODE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UChar *before = buf;
        SetRecord();
        EXPECT_EQ(OLIBCUnicodeUTF16StrUpper(c.in, c.pOut, c.cch), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), c.code);
        // No refused call may have replaced or freed the caller's buffer.
        EXPECT_EQ(buf, before);
        // The call never writes a new buffer through a pointer to null.
        EXPECT_EQ(none, nullptr);
    }
    free(buf);
}

TEST(UnicodeUTF8StrCaseCmp, ComparesUpperCasedTextsByRootCollation)
{
    // The test passes only when InChild returns 0, that is, when no expectation inside the lambda
    // fails.
    EXPECT_EQ(InChild([] {
                  struct Case {
                      const char *a;
                      const char *b;
                      int result;
                  } cases[] = {
                      {"abc", "ABC", 0},
                      {"a", "B", -1},
                      {"b", "A", 1},
                      {"", "", 0},
                      {"", "a", -1},
                      {"straße", "STRASSE", 0},
                      {"Straße", "strasse", 0},
                      // Collation order, not code points: A is below _ and
                      // É above F by their numbers.
                      {"a", "_", 1},
                      {"é", "f", -1},
                      {"é", "E", 1},
                      {"item10", "item9", -1},
                  };
                  for (const auto &c : cases) {
                      SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
                      SetRecord();
                      EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.result);
                      // Swapping the operands negates the result, and 0 stays 0.
                      EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.result);
                      // A successful comparison never writes the error record, so the sentinel
                      // survives all of them.
                      EXPECT_EQ(OLIBCErrorGetCode(), 0x7700);
                  }
                  struct Bad {
                      const char *a;
                      const char *b;
                      int code;
                  } bad[] = {
                      {nullptr, "a", OLIBC_ERR_BAD_PARAMETER},
                      {"a", nullptr, OLIBC_ERR_BAD_PARAMETER},
                      {"\xff", "a", OLIBC_ERR_UNICODE},
                      {"a", "b\xc3", OLIBC_ERR_UNICODE},
                  };
                  for (const auto &c : bad) {
                      SetRecord();
                      // Failures give -2, outside the -1/0/1 of a comparison, and the record names
                      // the comparison.
                      EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
                      EXPECT_EQ(OLIBCErrorGetCode(), c.code);
                      EXPECT_STREQ(OLIBCErrorGetFile(), "unicode_utf8str_case_cmp");
                  }
              }),
              0);
}

TEST(UnicodeOpenCollator, OpensOnceAndKeepsTheHandle)
{
    EXPECT_EQ(InChild([] {
                  // Reset here because earlier code may already have opened a collator.
                  gCollatorOpens = 0;
                  UCollator *first = OLIBCUnicodeOpenCollator();
                  ASSERT_NE(first, nullptr);
                  EXPECT_EQ(OLIBCUnicodeOpenCollator(), first);
                  EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp("a", "A"), 0);
                  EXPECT_EQ(OLIBCUnicodeOpenCollator(), first);
                  // Three lookups and one comparison cost a single ucol_open: the first handle is
                  // kept and handed out again.
                  EXPECT_EQ(gCollatorOpens, 1);
              }),
              0);
}

TEST(UnicodeOpenCollator, WithoutCollationDataFailsAndTriesAgainLater)
{
    EXPECT_EQ(InChild([] {
                  gCollatorOpens = 0;
                  gCollatorMissing = true;
                  SetRecord();
                  // With the data missing the open fails with OLIBC_ERR_OPEN, and the failure is
                  // not remembered.
                  EXPECT_EQ(OLIBCUnicodeOpenCollator(), nullptr);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
                  SetRecord();
                  EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp("a", "a"), -2);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
                  // Both the direct open and the comparison tried ucol_open again, hence two
                  // attempts.
                  EXPECT_EQ(gCollatorOpens, 2);

                  gCollatorMissing = false;
                  EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp("a", "A"), 0);
                  EXPECT_NE(OLIBCUnicodeOpenCollator(), nullptr);
                  // Once data is back, the comparison opens the collator, and the later lookup
                  // reuses it without a fourth open.
                  EXPECT_EQ(gCollatorOpens, 3);
              }),
              0);
}

}  // namespace
