/*
 * Exercises the string list kept in one allocated block: a header, an array of item pointers
 * growing up from it, and string bytes packed down from the block's end, with nFree counting the
 * gap between them. The helpers read the header fields directly to check that layout and the byte
 * accounting after each call. The tests cover allocation sizes, insertion, removal, reset, growth
 * into a doubled block, two sorted modes, refused arguments with their error codes, and joining
 * items into a caller's buffer. Because growth can move the block, insertions take the list by
 * address. A known error code set before a call shows whether that call wrote the error record.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/internal/list_block.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/log_match.h"

namespace {

// Bytes the tests count for the header before the pointer array; a fresh 512-byte block therefore
// has 512 - 32 = 480 free bytes.
constexpr int kHeader = 32;
// Bytes per pointer slot, charged for every item, including gap slots that point at the shared
// empty string.
constexpr int kSlot = 8;

// Address one past the block's last byte, found from nSize; the const_cast only lets byte
// arithmetic run on a const pointer.
char *BlockEnd(const OLIBC_STR_LIST *list)
{
    return reinterpret_cast<char *>(const_cast<OLIBC_STR_LIST *>(list)) + list->nSize;
}

// Copies every item into owned strings, so the result stays usable after a growth frees the block;
// gap slots come out as empty strings.
std::vector<std::string> Items(const OLIBC_STR_LIST *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) {
        items.emplace_back(list->rgszItem[i]);
    }
    return items;
}

// The block's layout: header, pointer array, nFree free bytes, then the
// string area up to the block's end, whose last byte is the shared empty
// string. Every item lies in the string area or is the shared empty string.
void ExpectLayout(const OLIBC_STR_LIST *list)
{
    // Address of slot nItem, the first byte past the pointer array; nFree must equal the distance
    // from there to the lowest string byte.
    const char *arrayEnd = reinterpret_cast<const char *>(&list->rgszItem[list->nItem]);
    EXPECT_EQ(list->pStrLow - arrayEnd, list->nFree);
    // A fresh block has pStrLow equal to the block end, so the first string placed ends with its
    // terminator on this same byte.
    EXPECT_EQ(list->szEmpty, BlockEnd(list) - 1);
    EXPECT_EQ(*list->szEmpty, '\0');
    for (int i = 0; i < list->nItem; ++i) {
        const char *item = list->rgszItem[i];
        // The terminator must lie before the block end, so reading an item never runs past the
        // allocation.
        EXPECT_TRUE(item == list->szEmpty || (item >= list->pStrLow && item + strlen(item) < BlockEnd(list)))
            << "item " << i;
    }
}

// nFree right after a growth: every byte is accounted for by live items only.
int PackedFree(const OLIBC_STR_LIST *list)
{
    // Charges each item 8 bytes, plus strlen + 1 when it has its own string. For {"",
    // "gap-before-me"} in 1024 bytes: 992 - 16 - 14 = 962.
    int free = list->nSize - kHeader;
    for (int i = 0; i < list->nItem; ++i) {
        free -= kSlot;
        if (list->rgszItem[i] != list->szEmpty) {
            free -= static_cast<int>(strlen(list->rgszItem[i])) + 1;
        }
    }
    return free;
}

// Lets unique_ptr free each block even when an ASSERT ends the loop body early.
struct ListDeleter {
    void operator()(OLIBC_STR_LIST *list) const { OLIBCListFree(list); }
};

// Puts a known code in the error record, so a later check tells whether a call wrote the record or
// left it alone.
void SetRecord() { OLIBCErrorSet(0x7700, "sentinel", 1); }

TEST(StrList, AllocSizes)
{
    struct Case {
        int cbSize;
        int nSize;
    } cases[] = {{INT_MIN, 512}, {-1, 512}, {0, 512}, {100, 512}, {511, 512}, {512, 512}, {513, 513}, {1024, 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cbSize);
        std::unique_ptr<OLIBC_STR_LIST, ListDeleter> list(OLIBCListAlloc(c.cbSize));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->nSize, c.nSize);
        EXPECT_EQ(list->nItem, 0);
        EXPECT_EQ(list->nFree, c.nSize - kHeader);
        EXPECT_EQ(list->sortType, 0);
        EXPECT_EQ(list->pStrLow, BlockEnd(list.get()));
        ExpectLayout(list.get());
    }
}

TEST(StrList, SizesAndFreeBytesAfterEachOperation)
{
    enum Op { kAppend, kPrepend, kInsert, kRemove, kRemoveFirst, kRemoveLast, kReset };
    struct Step {
        Op op;
        int index;
        const char *str;
        int result;  // the index answered, or 1 when the removed item must equal str
        int nFree;
        std::vector<std::string> items;
    } steps[] = {
        {kAppend, 0, "abc", 0, 480 - 12, {"abc"}},
        {kAppend, 0, "de", 1, 468 - 11, {"abc", "de"}},
        // Three gap slots cost their 8 bytes each and no string bytes.
        {kInsert, 5, "x", 5, 457 - (2 + 8 * 3 + 8), {"abc", "de", "", "", "", "x"}},
        {kPrepend, 0, "q", 0, 423 - 10, {"q", "abc", "de", "", "", "", "x"}},
        {kInsert, 2, "", 2, 413 - 9, {"q", "abc", "", "de", "", "", "", "x"}},
        // Removal gives back the pointer only; the string bytes stay dead.
        {kRemove, 1, "abc", 1, 404 + 8, {"q", "", "de", "", "", "", "x"}},
        {kRemoveFirst, 0, "q", 1, 412 + 8, {"", "de", "", "", "", "x"}},
        {kRemoveLast, 0, "x", 1, 420 + 8, {"", "de", "", "", ""}},
        {kRemove, 3, "", 1, 428 + 8, {"", "de", "", ""}},
        {kReset, 0, nullptr, 0, 480, {}},
        {kAppend, 0, "z", 0, 480 - 10, {"z"}},
    };
    // Each expected nFree is the previous value less the step's cost. Appending abc costs 8 + 4 =
    // 12. The insert at 5 into two items adds gap slots 2 to 4, its own slot and 2 string bytes
    // (457 - 34 = 423). An explicitly inserted empty string still costs 8 + 1 = 9.
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE(i);
        switch (s.op) {
        case kAppend:
            EXPECT_EQ(OLIBCListAppend(&list, s.str), s.result);
            break;
        case kPrepend:
            EXPECT_EQ(OLIBCListPrepend(&list, s.str), s.result);
            break;
        case kInsert:
            EXPECT_EQ(OLIBCListInsert(&list, s.index, s.str), s.result);
            break;
        case kRemove:
        case kRemoveFirst:
        case kRemoveLast: {
            // The three removals share one check: the returned pointer must read as the removed
            // item's text.
            const char *removed = s.op == kRemove        ? OLIBCListRemove(list, s.index)
                                  : s.op == kRemoveFirst ? OLIBCListRemoveFirst(list)
                                                         : OLIBCListRemoveLast(list);
            ASSERT_NE(removed, nullptr);
            EXPECT_STREQ(removed, s.str);
            break;
        }
        case kReset:
            // Reset drops every item and dead byte but keeps the 512-byte block, so nFree goes
            // back to 480.
            OLIBCListReset(list);
            break;
        }
        EXPECT_EQ(list->nSize, 512);
        EXPECT_EQ(list->nFree, s.nFree);
        EXPECT_EQ(list->nItem, static_cast<int>(s.items.size()));
        EXPECT_EQ(Items(list), s.items);
        ExpectLayout(list);
    }
    // After the reset the first string again ends on the block's last byte.
    EXPECT_EQ(list->rgszItem[0], BlockEnd(list) - 2);
    OLIBCListFree(list);
}

TEST(StrList, GapSlotsAreTheSharedEmptyStringAndAreNotFound)
{
    // Alloc(0) gets the 512 minimum. Inserting at 3 into an empty list fills indexes 0 to 2 with
    // gap slots, so nItem becomes 4.
    OLIBC_STR_LIST *list = OLIBCListAlloc(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OLIBCListInsert(&list, 3, "s"), 3);
    ASSERT_EQ(list->nItem, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OLIBCListGet(list, i), list->szEmpty);
    }
    EXPECT_STREQ(OLIBCListGet(list, 3), "s");
    // Find skips gap slots, so a search for the empty string misses. Neither the miss nor the hit
    // touches the sentinel code.
    SetRecord();
    EXPECT_EQ(OLIBCListFind(list, ""), -1);
    EXPECT_EQ(OLIBCListFind(list, "s"), 3);
    EXPECT_EQ(OLIBCErrorGetCode(), 0x7700);
    // A removed gap slot hands back the shared empty string.
    EXPECT_EQ(OLIBCListRemove(list, 1), list->szEmpty);
    OLIBCListFree(list);
}

TEST(StrList, GrowthDoublesRepacksAndReclaimsRemovedBytes)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> want;
    // A gap at index 0 and a string at index 1 give every growth two fixed items to check.
    ASSERT_EQ(OLIBCListInsert(&list, 1, "gap-before-me"), 1);
    want = {"", "gap-before-me"};
    std::vector<int> sizesSeen = {512};
    for (int i = 0; list->nSize < 4096; ++i) {
        std::string s = "item-" + std::to_string(i);
        OLIBC_STR_LIST *before = list;
        int nSizeBefore = list->nSize;
        // The append answers the new item's index, which equals the number of items before it.
        ASSERT_EQ(OLIBCListAppend(&list, s.c_str()), static_cast<int>(want.size()));
        want.push_back(s);
        if (i % 3 == 0) {
            // Dead bytes that only a growth wins back.
            ASSERT_NE(OLIBCListRemove(list, list->nItem - 1), nullptr);
            want.pop_back();
        }
        // A changed nSize means this append grew the list: the block moved, doubled and was
        // repacked without dead bytes.
        if (list->nSize != nSizeBefore) {
            SCOPED_TRACE(list->nSize);
            EXPECT_NE(list, before);
            EXPECT_EQ(list->nSize, nSizeBefore * 2);
            sizesSeen.push_back(list->nSize);
            // Item 0 is a gap; item 1 is the first string and ends on the
            // new block's last byte.
            EXPECT_EQ(list->rgszItem[0], list->szEmpty);
            EXPECT_EQ(list->rgszItem[1] + strlen(list->rgszItem[1]), list->szEmpty);
            // When i is a multiple of 3, the growth came from the append and the removal followed
            // it. That item's slot is free again, but its strlen + 1 bytes stay dead in the new
            // block.
            if (i % 3 != 0) {
                EXPECT_EQ(list->nFree, PackedFree(list));
            } else {
                EXPECT_EQ(list->nFree, PackedFree(list) - static_cast<int>(s.size() + 1));
            }
        }
        EXPECT_EQ(Items(list), want);
        ExpectLayout(list);
    }
    // Starting from 512, the loop must pass through every doubling with none skipped.
    EXPECT_EQ(sizesSeen, (std::vector<int>{512, 1024, 2048, 4096}));
    OLIBCListFree(list);
}

TEST(StrList, LongStringGrowsSeveralTimesInOneInsertion)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(OLIBCListAppend(&list, "a"), 0);
    std::string big(2100, 'x');
    // The prepend needs 8 + 2101 bytes against 470 free, so the block doubles from 512 to 1024,
    // 2048 and 4096 before the string fits.
    ASSERT_EQ(OLIBCListPrepend(&list, big.c_str()), 0);
    EXPECT_EQ(list->nSize, 4096);
    // Two slots, "a" with its terminator, and the long string: 4096 - 32 - 16 - 2 - 2101 = 1945.
    EXPECT_EQ(list->nFree, 4096 - kHeader - 2 * kSlot - 2 - 2101);
    EXPECT_EQ(Items(list), (std::vector<std::string>{big, "a"}));
    ExpectLayout(list);
    OLIBCListFree(list);
}

TEST(StrList, InsertingAnItemOfTheSameListAcrossAGrowth)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    std::string first(200, 'f');
    // The 200 f's cost 209 bytes (480 to 271); the 250 g's cost 259 more (down to 12).
    ASSERT_EQ(OLIBCListAppend(&list, first.c_str()), 0);
    ASSERT_EQ(OLIBCListAppend(&list, std::string(250, 'g').c_str()), 1);
    // The source lies in the block that the growth frees.
    OLIBC_STR_LIST *before = list;
    // Copying item 0 needs 209 bytes against 12 free, so the list grows while the source still
    // points into the old block, and the copy must still read 200 f's.
    ASSERT_EQ(OLIBCListAppend(&list, OLIBCListGet(list, 0)), 2);
    EXPECT_NE(list, before);
    EXPECT_EQ(Items(list).back(), first);
    // Without a growth the copy comes from inside the block as well.
    ASSERT_EQ(OLIBCListAppend(&list, OLIBCListGet(list, 2) + 150), 3);
    EXPECT_EQ(Items(list).back(), std::string(50, 'f'));
    ExpectLayout(list);
    OLIBCListFree(list);
}

TEST(StrList, SizeBeyondAnyBlockIsOutOfMemoryAndKeepsTheList)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(OLIBCListAppend(&list, "keep"), 0);
    OLIBC_STR_LIST *before = list;
    // Gap slots up to these indexes need more pointer bytes than the largest
    // block the header's int can describe.
    for (int index : {INT_MAX, INT_MAX / 8 - 4, 1 << 27}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(OLIBCListInsert(&list, index, "x"), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(list, before);
        EXPECT_EQ(Items(list), std::vector<std::string>{"keep"});
        // 467 is 480 less the 13 bytes of keep, so a refused insert leaves no gap slot or byte
        // behind.
        EXPECT_EQ(list->nFree, 480 - 13);
    }
    OLIBCListFree(list);

    // A block whose doubling leaves the int range of nSize cannot grow; only
    // the header of this stand-in is ever read.
    alignas(OLIBC_STR_LIST) char header[kHeader] = {};
    auto *huge = reinterpret_cast<OLIBC_STR_LIST *>(header);
    // Both 2^30 and INT_MAX double past INT_MAX, so Expand answers null and records out of memory.
    for (int nSize : {INT_MAX / 2 + 1, INT_MAX}) {
        huge->nSize = nSize;
        EXPECT_EQ(OLIBCListExpand(huge), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OUT_OF_MEMORY);
    }
}

TEST(StrList, RefusedArgumentsLeaveTheListUnchanged)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(OLIBCListAppend(&list, "a"), 0);
    // Calls that answer an int are wrapped so one loop can check each one. Lambdas that ignore
    // their argument test a null ppList or a null list.
    struct IntCase {
        const char *what;
        int (*fn)(OLIBC_STR_LIST **);
    } intCases[] = {
        {"insert null ppList", [](OLIBC_STR_LIST **) { return OLIBCListInsert(nullptr, 0, "x"); }},
        {"insert null list", [](OLIBC_STR_LIST **) {
             OLIBC_STR_LIST *none = nullptr;
             return OLIBCListInsert(&none, 0, "x");
         }},
        {"insert null string", [](OLIBC_STR_LIST **pl) { return OLIBCListInsert(pl, 0, nullptr); }},
        {"insert index -1", [](OLIBC_STR_LIST **pl) { return OLIBCListInsert(pl, -1, "x"); }},
        {"append null ppList", [](OLIBC_STR_LIST **) { return OLIBCListAppend(nullptr, "x"); }},
        {"append null list", [](OLIBC_STR_LIST **) {
             OLIBC_STR_LIST *none = nullptr;
             return OLIBCListAppend(&none, "x");
         }},
        {"append null string", [](OLIBC_STR_LIST **pl) { return OLIBCListAppend(pl, nullptr); }},
        {"prepend null ppList", [](OLIBC_STR_LIST **) { return OLIBCListPrepend(nullptr, "x"); }},
        {"prepend null list", [](OLIBC_STR_LIST **) {
             OLIBC_STR_LIST *none = nullptr;
             return OLIBCListPrepend(&none, "x");
         }},
        {"prepend null string", [](OLIBC_STR_LIST **pl) { return OLIBCListPrepend(pl, nullptr); }},
        {"find null list", [](OLIBC_STR_LIST **) { return OLIBCListFind(nullptr, "a"); }},
        {"find null string", [](OLIBC_STR_LIST **pl) { return OLIBCListFind(*pl, nullptr); }},
    };
    for (const auto &c : intCases) {
        SCOPED_TRACE(c.what);
        // Setting the sentinel first proves that the refusal itself recorded the code.
        SetRecord();
        EXPECT_EQ(c.fn(&list), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    }
    // Valid indexes run from 0 to nItem - 1, so -1 and nItem are both refused with a null answer.
    struct PtrCase {
        const char *what;
        const char *(*fn)(OLIBC_STR_LIST *);
    } ptrCases[] = {
        {"get null", [](OLIBC_STR_LIST *) { return OLIBCListGet(nullptr, 0); }},
        {"get -1", [](OLIBC_STR_LIST *l) { return OLIBCListGet(l, -1); }},
        {"get nItem", [](OLIBC_STR_LIST *l) { return OLIBCListGet(l, l->nItem); }},
        {"remove null", [](OLIBC_STR_LIST *) { return OLIBCListRemove(nullptr, 0); }},
        {"remove -1", [](OLIBC_STR_LIST *l) { return OLIBCListRemove(l, -1); }},
        {"remove nItem", [](OLIBC_STR_LIST *l) { return OLIBCListRemove(l, l->nItem); }},
        {"remove first null", [](OLIBC_STR_LIST *) { return OLIBCListRemoveFirst(nullptr); }},
        {"remove last null", [](OLIBC_STR_LIST *) { return OLIBCListRemoveLast(nullptr); }},
    };
    for (const auto &c : ptrCases) {
        SCOPED_TRACE(c.what);
        SetRecord();
        EXPECT_EQ(c.fn(list), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(Items(list), std::vector<std::string>{"a"});
    // 470 is the cost of "a" alone, so no refused call left a slot or byte behind.
    EXPECT_EQ(list->nFree, 480 - 10);

    OLIBCListReset(list);
    // Unary plus turns each captureless lambda into a plain function pointer, giving the braced
    // list one element type. Removal from the emptied list is refused like a bad index.
    for (auto *remove : {+[](OLIBC_STR_LIST *l) { return OLIBCListRemoveFirst(l); },
                         +[](OLIBC_STR_LIST *l) { return OLIBCListRemoveLast(l); },
                         +[](OLIBC_STR_LIST *l) { return OLIBCListRemove(l, 0); }}) {
        SetRecord();
        EXPECT_EQ(remove(list), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(list->nFree, 480);
    }
    OLIBCListFree(list);
    // Free and Reset are handed null directly, with no check on their outcome beyond returning.
    OLIBCListFree(nullptr);
    OLIBCListReset(nullptr);
}

TEST(StrList, SortedByStrcmpPlacesItemsAndFindsByHalving)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    // sortType 1 orders by byte comparison, so upper-case B sorts before lower-case a.
    list->sortType = 1;
    struct Step {
        int index;  // ignored by a sorted list
        const char *str;
        int pos;
    } steps[] = {{0, "b", 0}, {7, "a", 0}, {0, "c", 2}, {0, "B", 0}, {99, "bb", 3}};
    // The index is ignored: b goes to 0, a before it to 0, c after both to 2, B to the front at 0,
    // and bb between b and c at 3.
    for (const auto &s : steps) {
        EXPECT_EQ(OLIBCListInsert(&list, s.index, s.str), s.pos) << s.str;
    }
    EXPECT_EQ(Items(list), (std::vector<std::string>{"B", "a", "b", "bb", "c"}));
    // An equal string goes before the equal item the halving meets.
    const char *oldB = list->rgszItem[2];
    EXPECT_EQ(OLIBCListAppend(&list, "b"), 2);
    EXPECT_EQ(list->rgszItem[3], oldB);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"B", "a", "b", "b", "bb", "c"}));

    SetRecord();
    // Finds halve the sorted range. ba, 0 and zz fall between, before and after the items; all
    // miss without touching the error record.
    EXPECT_EQ(OLIBCListFind(list, "c"), 5);
    EXPECT_EQ(OLIBCListFind(list, "B"), 0);
    EXPECT_EQ(OLIBCListFind(list, "ba"), -1);
    EXPECT_EQ(OLIBCListFind(list, "0"), -1);
    EXPECT_EQ(OLIBCListFind(list, "zz"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), 0x7700);

    // Growth carries the order over; a reset keeps it.
    while (list->nSize == 512) {
        ASSERT_GE(OLIBCListAppend(&list, "m-filler-string"), 0);
    }
    EXPECT_EQ(list->sortType, 1);
    OLIBCListReset(list);
    EXPECT_EQ(list->sortType, 1);
    // Reset leaves the grown block in place rather than returning to 512.
    EXPECT_EQ(list->nSize, 1024);
    // With the sort kept, y and x both land at index 0, even though they are appended.
    EXPECT_EQ(OLIBCListAppend(&list, "y"), 0);
    EXPECT_EQ(OLIBCListAppend(&list, "x"), 0);
    OLIBCListFree(list);
}

TEST(StrList, SortedWithoutRegardToCase)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    // sortType 16 selects a case-blind collation; b and B compare equal, so either order is
    // accepted.
    list->sortType = 16;
    for (const char *s : {"b", "A", "f", "_x", "B", "é"}) {
        ASSERT_GE(OLIBCListAppend(&list, s), 0) << s;
    }
    // Root collation, not code points: punctuation first, é between the b
    // and the f.
    std::vector<std::string> items = Items(list);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0], "_x");
    EXPECT_EQ(items[1], "A");
    EXPECT_TRUE((items[2] == "b" && items[3] == "B") || (items[2] == "B" && items[3] == "b"));
    EXPECT_EQ(items[4], "é");
    EXPECT_EQ(items[5], "f");
    // An exact find has no place in a case-blind order.
    SetRecord();
    EXPECT_EQ(OLIBCListFind(list, "f"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    // Text the collator refuses still gets a place.
    EXPECT_GE(OLIBCListAppend(&list, "\xff"), 0);
    // The text is stored all the same, making seven items.
    EXPECT_EQ(list->nItem, 7);
    ExpectLayout(list);
    OLIBCListFree(list);
}

TEST(StrList, Dump2StrJoinsIntoTheCallersBuffer)
{
    OLIBC_STR_LIST *abc = OLIBCListAlloc(512);
    OLIBC_STR_LIST *empty = OLIBCListAlloc(512);
    OLIBC_STR_LIST *gaps = OLIBCListAlloc(512);
    ASSERT_TRUE(abc && empty && gaps);
    for (const char *s : {"a", "b", "c"}) {
        ASSERT_GE(OLIBCListAppend(&abc, s), 0);
    }
    // Inserting at 2 leaves two gap slots, which join as empty fields between the separators.
    ASSERT_EQ(OLIBCListInsert(&gaps, 2, "z"), 2);
    struct Case {
        OLIBC_STR_LIST *list;
        const char *sep;
        int cbBuf;
        int result;
        int code;  // recorded on -1
        const char *text;
    } cases[] = {
        {abc, ";", 6, 5, 0, "a;b;c"},
        {abc, ";", 64, 5, 0, "a;b;c"},
        {abc, ";", 5, -1, OLIBC_ERR_LIST_BUFFER, "a;b"},
        {abc, ";", 4, -1, OLIBC_ERR_LIST_BUFFER, "a;b"},
        {abc, ";", 1, -1, OLIBC_ERR_LIST_BUFFER, ""},
        {abc, "", 4, 3, 0, "abc"},
        {abc, "", 3, -1, OLIBC_ERR_LIST_BUFFER, "ab"},
        {abc, ", ", 8, 7, 0, "a, b, c"},
        {abc, ", ", 7, -1, OLIBC_ERR_LIST_BUFFER, "a, b"},
        {abc, ", ", 6, -1, OLIBC_ERR_LIST_BUFFER, "a, b"},
        {empty, ";", 1, 0, 0, ""},
        {gaps, "/", 8, 3, 0, "//z"},
        {nullptr, ";", 8, -1, OLIBC_ERR_BAD_PARAMETER, nullptr},
        {abc, nullptr, 8, -1, OLIBC_ERR_BAD_PARAMETER, nullptr},
        {abc, ";", 0, -1, OLIBC_ERR_BAD_PARAMETER, nullptr},
        {abc, ";", -3, -1, OLIBC_ERR_BAD_PARAMETER, nullptr},
    };
    // A join that fits returns its length without the terminator: a;b;c needs 6 bytes. Short of
    // that, output stops after the last whole item that fits with a terminator (a;b in 4 or 5
    // bytes, an empty string in 1), and OLIBC_ERR_LIST_BUFFER is recorded.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.sep ? c.sep : "(null)") + " into " + std::to_string(c.cbBuf));
        // Everything behind cbBuf must stay as it was.
        char buf[80];
        memset(buf, '@', sizeof(buf));
        SetRecord();
        EXPECT_EQ(OLIBCListDump2Str(c.list, c.sep, buf, c.cbBuf), c.result);
        // A successful join leaves the sentinel code untouched.
        EXPECT_EQ(OLIBCErrorGetCode(), c.result == -1 ? c.code : 0x7700);
        // A refused call writes nothing at all.
        size_t cbWritten = c.text ? static_cast<size_t>(c.cbBuf) : 0;
        if (c.text) {
            EXPECT_STREQ(buf, c.text);
        }
        for (size_t i = cbWritten; i < sizeof(buf); ++i) {
            ASSERT_EQ(buf[i], '@') << "byte " << i;
        }
    }
    SetRecord();
    // A null buffer is refused like the other bad arguments.
    EXPECT_EQ(OLIBCListDump2Str(abc, ";", nullptr, 8), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    OLIBCListFree(abc);
    OLIBCListFree(empty);
    OLIBCListFree(gaps);
}

TEST(StrList, Dump2StrLogsARefusedCall)
{
    // The call runs inside a sandbox::Appliance, whose log the last check reads.
    sandbox::Appliance a;
    EXPECT_EQ(a.call([] {
                  char buf[4];
                  EXPECT_EQ(OLIBCListDump2Str(nullptr, ";", buf, sizeof(buf)), -1);
                  // Turns any failed expectation inside the call into a nonzero answer that the
                  // outer check sees.
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
    // Exactly one error-level line with this tag is expected for the one refused call.
    EXPECT_EQ(logmatch::CountLogged(a, "list_dump2_str:# Parameter error", LOG_ERR), 1);
}

}  // namespace
