/*
 * Checks how message records are lent out and taken back by the pool. Each test builds its own
 * pool through a small holder that also supplies the body memory, takes records, frees them in
 * some order and looks at the entry array directly. The rule behind most checks is that entries in
 * use lie together at the front of the array, followed by the free ones. Taking the last free
 * record is reported by a negative code of its own, which is still a success.
 */
#include "SIPMsgPool.h"

#include "SIPTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// The pool works on body memory that the holder owns. The destructor destroys the pool first and
// the vector is released after that, so the pool does not outlive its slots.
class Pool {
public:
    explicit Pool(int size) : bodies_(2 * SIPMSG_BODY_SLOT_SIZE, 0) {
        // An EXPECT is used because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(SIPMsgPool_Create(&pool_, size, bodies_.data(), 2), 0);
    }
    ~Pool() { SIPMsgPool_Destroy(pool_); }
    SIPMsgPool* get() { return pool_; }

    // The handed-out records are exactly the first `count` entries.
    void expectHandedOutAtFront(const std::set<SIPMsg*>& held) {
        ASSERT_EQ(pool_->count, held.size());
        // Collected as a set, since the order of the records within the front part is not
        // promised; only which records are there counts.
        std::set<SIPMsg*> front;
        for (std::uint32_t i = 0; i < pool_->size; ++i) {
            EXPECT_EQ(pool_->entries[i].inUse, i < pool_->count ? 1 : 0) << "entry " << i;
            if (i < pool_->count) {
                front.insert(pool_->entries[i].msg);
            }
        }
        EXPECT_EQ(front, held);
        // The array has one entry more than the pool's size, and its msg stays null as an end
        // mark. Moving entries about must not overwrite it.
        EXPECT_EQ(pool_->entries[pool_->size].msg, nullptr);
    }

private:
    std::vector<unsigned char> bodies_;
    SIPMsgPool* pool_ = nullptr;
};

TEST(SIPMsgPool, LastRecordComesWithMinus128ThenThePoolIsDry) {
    Pool pool(90);
    siptest::LogLines log;
    std::set<SIPMsg*> records;
    // Of 90 records, 89 come with 0. The ninetieth comes with SIPMSGPOOL_LAST_RECORD and a usable
    // pointer, so a caller that treats each nonzero result as a failure would lose that record.
    for (int i = 1; i <= 89; ++i) {
        SIPMsg* msg = nullptr;
        ASSERT_EQ(SIPMsgPool_GetAvailable(pool.get(), &msg), 0) << i;
        records.insert(msg);
    }
    SIPMsg* last = nullptr;
    EXPECT_EQ(SIPMsgPool_GetAvailable(pool.get(), &last), SIPMSGPOOL_LAST_RECORD);
    ASSERT_NE(last, nullptr);
    records.insert(last);
    EXPECT_EQ(records.size(), 90u);
    // Starts as a pointer that is not null, so that the check below shows the pool clearing it on
    // failure. It is not dereferenced.
    SIPMsg* none = reinterpret_cast<SIPMsg*>(&records);
    EXPECT_EQ(SIPMsgPool_GetAvailable(pool.get(), &none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.contains("MsgPool dried up!"));
    // The record handed out with -128 goes back like any other.
    EXPECT_EQ(SIPMsgPool_FreeOccupied(pool.get(), last), 0);
    EXPECT_EQ(SIPMsgPool_GetAvailable(pool.get(), &none), SIPMSGPOOL_LAST_RECORD);
}

TEST(SIPMsgPool, FreeingTwiceWarnsAndChangesNothing) {
    Pool pool(4);
    SIPMsg* a = nullptr;
    SIPMsg* b = nullptr;
    ASSERT_EQ(SIPMsgPool_GetAvailable(pool.get(), &a), 0);
    ASSERT_EQ(SIPMsgPool_GetAvailable(pool.get(), &b), 0);
    ASSERT_EQ(SIPMsgPool_FreeOccupied(pool.get(), a), 0);
    // Copies five entries for a pool of four, to include the end mark in the comparison after the
    // refused second free.
    const std::vector<SIPMsgPoolEntry> before(pool.get()->entries, pool.get()->entries + 5);
    siptest::LogLines log;
    EXPECT_EQ(SIPMsgPool_FreeOccupied(pool.get(), a), -1);
    EXPECT_TRUE(log.contains("Warning:Giveback unused Msg in 1/1 message pool(0)()(0)()."));
    EXPECT_EQ(pool.get()->count, 1u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pool.get()->entries[i].msg, before[i].msg);
        EXPECT_EQ(pool.get()->entries[i].inUse, before[i].inUse);
    }
    pool.expectHandedOutAtFront({b});
}

TEST(SIPMsgPool, HandedOutRecordsStayAtTheFrontAfterFreesInAnyOrder) {
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {2, 5, 0, 3, 1, 4}, {3, 0, 4, 1, 5, 2}};
    for (const auto& order : orders) {
        Pool pool(6);
        std::vector<SIPMsg*> taken(6);
        for (auto& msg : taken) {
            // The first five calls give 0 and the sixth gives the negative code for the last
            // record, so the result is compared with "at most 0".
            ASSERT_LE(SIPMsgPool_GetAvailable(pool.get(), &msg), 0);
        }
        std::set<SIPMsg*> held(taken.begin(), taken.end());
        for (int index : order) {
            // The index refers to the order of taking, not to a place in the array, because frees
            // may move entries. Freeing taken[2] first, for example, leaves five records that must
            // fill entries 0 to 4, with entry 5 free.
            ASSERT_EQ(SIPMsgPool_FreeOccupied(pool.get(), taken[index]), 0);
            held.erase(taken[index]);
            pool.expectHandedOutAtFront(held);
        }
    }
}

TEST(SIPMsgPool, ReturnedRecordIsResetAndItsBodyFreed) {
    Pool pool(1);
    SIPMsg* msg = nullptr;
    ASSERT_EQ(SIPMsgPool_GetAvailable(pool.get(), &msg), SIPMSGPOOL_LAST_RECORD);
    std::string text = siptest::readData("sipp/invite-200.txt");
    int offset = 0;
    ASSERT_EQ(SIPMsg_Parse(msg, text.data(), static_cast<int>(text.size()), &offset), 0);
    ASSERT_NE(msg->body, nullptr);
    // Parsing a message with a body takes a slot from the pool's shared body memory. The slot
    // belongs to the record, so returning the record has to release it; otherwise the slots would
    // run out while records are still free.
    EXPECT_EQ(SIPMsg_CountUsedBodyBufs(msg->bodyPool, msg->bodyPoolCount), 1);
    ASSERT_EQ(SIPMsgPool_FreeOccupied(pool.get(), msg), 0);
    EXPECT_EQ(msg->kind, 0);
    EXPECT_EQ(msg->body, nullptr);
    EXPECT_EQ(SIPMsg_CountUsedBodyBufs(msg->bodyPool, msg->bodyPoolCount), 0);
    EXPECT_EQ(VUList_Count(msg->otherHeaders), 0);
}

TEST(SIPMsgPool, RefusesBadArgumentsAndStrangers) {
    Pool pool(2);
    siptest::LogLines log;
    SIPMsg* msg = nullptr;
    EXPECT_EQ(SIPMsgPool_GetAvailable(nullptr, &msg), SIPMSGPOOL_INVALID_ARGUMENTS);
    EXPECT_TRUE(log.contains("[SIPMsgPool_GetAvailable] Invalide arguments"));
    EXPECT_EQ(SIPMsgPool_FreeOccupied(pool.get(), nullptr), SIPMSGPOOL_INVALID_ARGUMENTS);
    EXPECT_TRUE(log.contains("[SIPMsgPool_FreeOccupied] Invalide arguments"));
    siptest::Record stranger;
    // A record that is not from this pool gives -1, while a null pointer gives
    // SIPMSGPOOL_INVALID_ARGUMENTS.
    EXPECT_EQ(SIPMsgPool_FreeOccupied(pool.get(), stranger.get()), -1);
    SIPMsgPool* none = nullptr;
    // A pool of size 0 is refused with the out-of-memory code, not with the code for invalid
    // arguments.
    EXPECT_EQ(SIPMsgPool_Create(&none, 0, nullptr, 0), SIPMSG_OUT_OF_MEMORY);
    EXPECT_EQ(SIPMsgPool_Destroy(nullptr), -1);
}

}  // namespace
