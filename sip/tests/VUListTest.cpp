/*
 * Checks a list that keeps caller-owned pointers in linked blocks with a fixed number of slots
 * each. One cursor inside the list is shared by First, Last, Next, Prev and RemoveCurrent, so each
 * test must place it before removing, and the two walking helpers move it. Block counts are read
 * straight from the list's links, to show when a block is added or freed.
 */
#include "VUList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> forward(VUList* list) {
    std::vector<int> out;
    for (void* item = VUList_First(list); item != nullptr; item = VUList_Next(list)) {
        out.push_back(*static_cast<int*>(item));
    }
    return out;
}

std::vector<int> backward(VUList* list) {
    std::vector<int> out;
    for (void* item = VUList_Last(list); item != nullptr; item = VUList_Prev(list)) {
        out.push_back(*static_cast<int*>(item));
    }
    return out;
}

// Owns one list for the length of a test. The constructor uses EXPECT because gtest's ASSERT
// macros cannot be used in a constructor.
struct List {
    VUList* list = nullptr;
    explicit List(int perBlock) { EXPECT_EQ(VUList_Initial(&list, perBlock), 0u); }
    ~List() { VUList_Destroy(&list); }
};

int countBlocks(const VUList* list) {
    int n = 0;
    for (const VUListBlock* b = list->first; b != nullptr; b = b->next) {
        ++n;
    }
    return n;
}

TEST(VUList, FourthItemLinksASecondBlockAndItsRemovalFreesIt) {
    int values[] = {1, 2, 3, 4};
    List l(3);
    for (int& v : values) {
        ASSERT_EQ(VUList_Append(l.list, &v), 0u);
    }
    EXPECT_EQ(countBlocks(l.list), 2);
    EXPECT_EQ(forward(l.list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(backward(l.list), (std::vector<int>{4, 3, 2, 1}));
    // The walks above ran the cursor off the end, so Last puts it back on 4 before the removal.
    // With three slots per block, 4 sits alone in the second block, which goes with it.
    ASSERT_EQ(*static_cast<int*>(VUList_Last(l.list)), 4);
    EXPECT_EQ(VUList_RemoveCurrent(l.list), 0);
    EXPECT_EQ(countBlocks(l.list), 1);
    EXPECT_EQ(l.list->last, l.list->first);
    EXPECT_EQ(forward(l.list), (std::vector<int>{1, 2, 3}));
}

TEST(VUList, RemovingInTheMiddleKeepsOrderAndIterationGoesOn) {
    int values[] = {1, 2, 3, 4, 5, 6, 7};
    List l(3);
    for (int& v : values) {
        ASSERT_EQ(VUList_Append(l.list, &v), 0u);
    }
    // Remove 2, then the whole middle block (4, 5, 6) while walking forward.
    VUList_First(l.list);
    ASSERT_EQ(*static_cast<int*>(VUList_Next(l.list)), 2);
    // The cursor stays on the emptied slot: a second removal finds nothing there, yet Next still
    // goes on to 3.
    EXPECT_EQ(VUList_RemoveCurrent(l.list), 0);
    EXPECT_EQ(VUList_RemoveCurrent(l.list), -1);  // already empty
    EXPECT_EQ(*static_cast<int*>(VUList_Next(l.list)), 3);
    for (int expected : {4, 5, 6}) {
        ASSERT_EQ(*static_cast<int*>(VUList_Next(l.list)), expected);
        EXPECT_EQ(VUList_RemoveCurrent(l.list), 0);
    }
    EXPECT_EQ(*static_cast<int*>(VUList_Next(l.list)), 7);
    EXPECT_EQ(VUList_Next(l.list), nullptr);
    // Seven items filled blocks (1,2,3), (4,5,6) and (7); the middle one is gone and the first
    // keeps its gap.
    EXPECT_EQ(countBlocks(l.list), 2);
    EXPECT_EQ(forward(l.list), (std::vector<int>{1, 3, 7}));
    EXPECT_EQ(backward(l.list), (std::vector<int>{7, 3, 1}));
    EXPECT_EQ(VUList_Count(l.list), 3);
}

TEST(VUList, EmptyingFreesItemsFromTheLastAndTheListStaysUsable) {
    // Static, so the lambda below can reach it without a capture; cleared because it outlives one
    // run of the test.
    static std::vector<int> freed;
    freed.clear();
    int values[] = {1, 2, 3, 4, 5};
    List l(1);
    for (int& v : values) {
        ASSERT_EQ(VUList_Append(l.list, &v), 0u);
    }
    VUList_Empty(l.list, [](void* item) { freed.push_back(*static_cast<int*>(item)); });
    EXPECT_EQ(freed, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(l.list->first, nullptr);
    EXPECT_EQ(VUList_First(l.list), nullptr);
    EXPECT_EQ(VUList_Last(l.list), nullptr);
    EXPECT_EQ(VUList_RemoveCurrent(l.list), -1);
    ASSERT_EQ(VUList_Append(l.list, &values[0]), 0u);
    EXPECT_EQ(forward(l.list), (std::vector<int>{1}));
}

TEST(VUList, RefusesBadArguments) {
    VUList* list = nullptr;
    EXPECT_EQ(VUList_Initial(nullptr, 3), VULIST_INVALID_ARGUMENT);
    EXPECT_EQ(VUList_Initial(&list, 0), VULIST_INVALID_ARGUMENT);
    ASSERT_EQ(VUList_Initial(&list, 2), 0u);
    EXPECT_EQ(VUList_Append(list, nullptr), VULIST_INVALID_ARGUMENT);
    // The list pointer serves here as a non-null item, leaving the null list as the sole bad
    // argument.
    EXPECT_EQ(VUList_Append(nullptr, list), VULIST_INVALID_ARGUMENT);
    VUList_Destroy(&list);
    EXPECT_EQ(list, nullptr);
    VUList_Destroy(&list);
}

}  // namespace
