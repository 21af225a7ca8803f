// The auto-merge hand-over between a requester and the maintenance thread:
// the status that crosses threads, the timed-out wait, an answer after the
// wait has ended, and the notification and its queue.
#include "AutoMergeNotification.h"

#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace
{

using Done = CAutoMergeDoneNotificationMutex;

constexpr unsigned int kForever = 0xFFFFFFFF;

} // namespace

TEST(AutoMergeNotification, AnswerFromAnotherThreadWakesTheWaiter)
{
    auto done = std::make_shared<Done>();
    EXPECT_EQ(done->GetMergeStatus(), Done::eSCMAutoMergeNoResult);

    CStartAutoMergeNotificationList queue;
    ASSERT_TRUE(done->Lock(kForever));
    queue.AddNewNotificationToList(new CStartAutoMergeNotification(done, "base", "mine", "theirs", "out", "Cp1252"));
    // The maintenance thread answers while the requester waits; the
    // requester holds the lock until its wait begins.
    std::thread maintenance([&queue] {
        queue.GetNotificationAt(1)->GetDoneSignal()->SetMergeStatusAndSignal(Done::eSCMAutoMergeSucceeded);
    });
    EXPECT_EQ(done->WaitForMergeStatus(kForever), Done::eSCMAutoMergeSucceeded);
    done->Unlock();
    maintenance.join();
    EXPECT_EQ(done->GetMergeStatus(), Done::eSCMAutoMergeSucceeded);

    // A wake-up without a status does not end the wait. Taking the lock
    // proves the requester is waiting: it gives the lock up only there.
    auto spurious = std::make_shared<Done>();
    ASSERT_TRUE(spurious->Lock(kForever));
    std::thread noisy([spurious] {
        spurious->Lock(kForever);
        spurious->Unlock();
        spurious->SignalCondition();
        // Gives the woken requester the lock first, so that it sees no status.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        spurious->SetMergeStatusAndSignal(Done::eSCMAutoMergeFailed);
    });
    EXPECT_EQ(spurious->WaitForMergeStatus(kForever), Done::eSCMAutoMergeFailed);
    spurious->Unlock();
    noisy.join();

    // A status stored before the wait begins is seen at once.
    auto early = std::make_shared<Done>();
    early->SetMergeStatusAndSignal(Done::eSCMAutoMergeNotDone);
    ASSERT_TRUE(early->Lock(kForever));
    EXPECT_EQ(early->WaitForMergeStatus(kForever), Done::eSCMAutoMergeNotDone);
    early->Unlock();
}

TEST(AutoMergeNotification, LateAnswerReachesALiveSignal)
{
    CStartAutoMergeNotificationList queue;
    {
        // The requester's side: its wait ends without an answer, and it
        // goes on without the done-signal.
        auto done = std::make_shared<Done>();
        ASSERT_TRUE(done->Lock(kForever));
        queue.AddNewNotificationToList(new CStartAutoMergeNotification(done, "a", "b", "c"));
        EXPECT_EQ(done->WaitForMergeStatus(20), Done::eSCMAutoMergeNoResult);
        EXPECT_EQ(done->GetMergeStatus(), Done::eSCMAutoMergeNoResult);
        done->Unlock();
    }
    // The maintenance thread answers afterwards: the signal is still alive
    // (AddressSanitizer reports any use of a freed one).
    std::thread late([&queue] {
        queue.GetNotificationAt(1)->GetDoneSignal()->SetMergeStatusAndSignal(Done::eSCMAutoMergeFailed);
    });
    late.join();
    EXPECT_EQ(queue.GetNotificationAt(1)->GetDoneSignal()->GetMergeStatus(), Done::eSCMAutoMergeFailed);
    queue.EmptyListAndDeleteContents();
    EXPECT_EQ(queue.GetCount(), 0u);
}

TEST(AutoMergeNotification, NotificationTextsCloneAndQueue)
{
    auto done = std::make_shared<Done>();
    const CStartAutoMergeNotification three(done, "base", "mine", "theirs");
    CStartAutoMergeNotification::DoneSignal signal;
    CKRString first, second, third, result("x"), charset("x");
    three.GetMergeNotificationInfo(signal, first, second, third, result, charset);
    EXPECT_EQ(signal, done);
    EXPECT_EQ(Text(first) + "," + Text(second) + "," + Text(third), "base,mine,theirs");
    EXPECT_EQ(Text(result), "");
    EXPECT_EQ(Text(charset), "");

    CStartAutoMergeNotification five;
    EXPECT_EQ(five.GetDoneSignal(), nullptr);
    five.SetMergeNotificationInfo(done, "1", "2", "3", "out.txt", "Cp1252");
    std::unique_ptr<CStartAutoMergeNotification> clone(five.Clone());
    clone->GetMergeNotificationInfo(signal, first, second, third, result, charset);
    EXPECT_EQ(signal.get(), done.get());  // the same done-signal, not a copy
    EXPECT_EQ(Text(result) + "," + Text(charset), "out.txt,Cp1252");

    CStartAutoMergeNotificationList queue;
    EXPECT_TRUE(queue.AddNewNotificationToList(nullptr));
    EXPECT_TRUE(queue.AddNewNotificationToList(clone.release()));
    EXPECT_EQ(queue.GetNotificationAt(0), nullptr);
    EXPECT_EQ(queue.GetNotificationAt(1), nullptr);
    EXPECT_NE(queue.GetNotificationAt(2), nullptr);
    EXPECT_EQ(queue.GetNotificationAt(3), nullptr);
}
