/*
 * Exercises the message queue and its messages with real UDT sockets and file descriptors, so
 * ownership is judged by whether a socket is still open afterwards. Inner scopes end the life of a
 * queue or message at a chosen point, and the small probes below then look at the socket. The
 * later tests cover field defaults, the descriptor that wakes a reader, and two threads pushing
 * while a third pops.
 */
#include "MessageQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// F_GETFD changes nothing on the descriptor. Numbers are reused by the next open, so the answer
// holds only if nothing was opened since the close.
bool isClosedFd(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// UDT keeps a closed socket's record for a while before dropping it, so both states count as gone.
bool udtSocketGone(UDTSOCKET s) {
    const UDTSTATUS state = UDT::getsockstate(s);
    return state == CLOSED || state == NONEXIST;
}

// A zero time-out makes this a look, not a wait. poll skips a negative descriptor and returns 0,
// which would pass for "not readable"; the wake test therefore asserts a valid descriptor first.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { UDT::startup(); }
    // Queues and messages are locals of the test bodies, so their destructors close UDT sockets
    // before the library shuts down here.
    void TearDown() override { UDT::cleanup(); }
};

TEST_F(MessageQueueTest, PopOnEmptyQueueGivesNull) {
    MessageQueue queue;
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST_F(MessageQueueTest, FirstInFirstOut) {
    MessageQueue queue;
    queue.push(new ManagerMessage(eManagerMessageRequestExternalConnection, 1));
    queue.push(new ManagerMessage(eManagerMessageRequestExternalConnection, 2));
    for (const int id : {1, 2}) {
        // A popped message belongs to the reader, hence the unique_ptr. The cast below holds
        // because only ManagerMessage objects were pushed.
        std::unique_ptr<Message> message(queue.pop());
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(static_cast<ManagerMessage*>(message.get())->iSessionID, id);
    }
    EXPECT_EQ(queue.pop(), nullptr);
}

// The queue owns what it holds: its destructor deletes each message, and each message closes
// the socket it carries.
TEST_F(MessageQueueTest, DestroyedWithThreeMessagesDeletesThemAndClosesTheirSockets) {
    const UDTSOCKET udt = UDT::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(udt, UDT::INVALID_SOCK);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    {
        MessageQueue queue;
        queue.push(new P2PMessage(eP2PMessageResponseExternalConnection, 7, 443, udt));
        queue.push(new AppMessage(eAppMessageAddListenSocket, "0123456789ABCDEF", listener));
        queue.push(new ManagerMessage());
        // Both sockets are still open while queued, which pins the closing on the queue's
        // destructor and not on push.
        EXPECT_FALSE(udtSocketGone(udt));
        EXPECT_FALSE(isClosedFd(listener));
    }
    EXPECT_TRUE(udtSocketGone(udt));
    EXPECT_TRUE(isClosedFd(listener));
}

TEST_F(MessageQueueTest, ReceiverThatTookTheSocketsLeavesThemOpen) {
    const UDTSOCKET udt = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    {
        auto p2p = std::make_unique<P2PMessage>(eP2PMessageResponseExternalConnection, 7, 443, udt);
        // Writing -1 into the field is how a receiver takes the socket over; the destructor then
        // has nothing to close.
        p2p->iUDTSocket = -1;
        auto app = std::make_unique<AppMessage>(eAppMessageAddListenSocket, "cam", listener);
        app->iSocket = -1;
    }
    EXPECT_FALSE(udtSocketGone(udt));
    EXPECT_FALSE(isClosedFd(listener));
    // The messages gave up both sockets, so the test must close them itself.
    UDT::close(udt);
    ::close(listener);
}

// Only type 7 carries a descriptor: the socket field of other types is never closed.
TEST_F(MessageQueueTest, AppMessagesOfOtherTypesCloseNothing) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    { AppMessage remove(eAppMessageRemoveListenSocket, "cam", fd); }
    EXPECT_FALSE(isClosedFd(fd));
    ::close(fd);
}

TEST_F(MessageQueueTest, DefaultsAndCameraIDLimits) {
    const ManagerMessage plain;
    EXPECT_EQ(plain.eType, eManagerMessageRequestExternalConnection);
    EXPECT_EQ(plain.iSessionID, -1);
    EXPECT_EQ(plain.eServiceType, 4);
    EXPECT_EQ(plain.cameraID(), "");

    const ManagerMessage longID(0, 1, 0, std::string(100, 'x'));
    // An ID of 100 characters is cut to 63. AppMessage below cuts at 16, so its 20-character ID
    // loses "GHIJ".
    EXPECT_EQ(longID.cameraID(), std::string(63, 'x'));

    const AppMessage app(eAppMessageAddListenSocket, "0123456789ABCDEFGHIJ", -1);
    EXPECT_EQ(app.cameraID(), "0123456789ABCDEF");

    const P2PMessage p2p(eP2PMessageResponseExternalConnection);
    EXPECT_EQ(p2p.iSessionID, -1);
    EXPECT_EQ(p2p.iServicePort, 0);
    EXPECT_EQ(p2p.iUDTSocket, -1);
}

TEST_F(MessageQueueTest, PushMakesTheWakeDescriptorReadableUntilDrained) {
    MessageQueue queue;
    ASSERT_GE(queue.wakeDescriptor(), 0);
    EXPECT_FALSE(readable(queue.wakeDescriptor()));
    queue.push(new ManagerMessage());
    queue.push(new ManagerMessage());
    EXPECT_TRUE(readable(queue.wakeDescriptor()));
    // One drain clears the wakes of both pushes while both messages stay queued, so a reader must
    // pop until null after each drain.
    queue.drainWake();
    EXPECT_FALSE(readable(queue.wakeDescriptor()));
    // A wake without a message also makes the descriptor readable, so a reader may wake and find
    // nothing new.
    queue.wake();
    EXPECT_TRUE(readable(queue.wakeDescriptor()));
}

// Two writers and one reader, as between the facade, a worker and the other worker.
TEST_F(MessageQueueTest, TwoWritersOneReaderLoseNothingAndKeepEachWritersOrder) {
    MessageQueue queue;
    constexpr int kPerWriter = 5000;
    // The base tells the writers apart: IDs run 0 to 4999 and 1,000,000 to 1,004,999, and the
    // ranges cannot meet.
    auto writer = [&](int base) {
        for (int i = 0; i < kPerWriter; ++i) {
            queue.push(new ManagerMessage(0, base + i));
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1'000'000);
    int nextA = 0;
    int nextB = 1'000'000;
    int received = 0;
    while (received < 2 * kPerWriter) {
        pollfd p{queue.wakeDescriptor(), POLLIN, 0};
        ::poll(&p, 1, 100);
        // Draining comes before popping: a push that lands after the drain leaves the descriptor
        // readable for the next poll, whereas draining last could swallow the wake of a message
        // not yet popped.
        queue.drainWake();
        while (Message* message = queue.pop()) {
            const int id = static_cast<ManagerMessage*>(message)->iSessionID;
            if (id < 1'000'000) {
                // Each writer's IDs must arrive as an unbroken run, so a lost, repeated or swapped
                // message breaks the match. How the two runs interleave is left open.
                EXPECT_EQ(id, nextA++);
            } else {
                EXPECT_EQ(id, nextB++);
            }
            delete message;
            ++received;
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(queue.pop(), nullptr);
}

}  // namespace
