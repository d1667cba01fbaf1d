/*
 * Checks the queue that carries conversion events from one thread to another: order of arrival,
 * the pop that returns at once, the pop that waits, and the listener told of each push. In the
 * threaded tests a second thread posts while the test thread reads, and a DoneEvent posted last
 * marks the end of the stream.
 */
#include "batch/conversion_queue.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/events.h"

namespace quorvel::batch {
namespace {

using quorvel::testing::event_type;

TEST(ConversionQueue, FirstInFirstOutAndEmptyAtOnce) {
    ConversionQueue queue;
    EXPECT_FALSE(queue.try_pop().has_value());
    queue.push(ProgressStartEvent{1, 2, "a.jpg", "/in/a.jpg", settings::OutputFormat::Jpg});
    queue.push(ProgressDoneEvent{1, 2, 3.5, 1, 0});
    queue.push(FatalErrorEvent{"disk full"});

    auto first = queue.try_pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(event_type(*first), "progress_start");
    EXPECT_EQ(std::get<ProgressStartEvent>(*first).name, "a.jpg");
    EXPECT_EQ(event_type(*queue.try_pop()), "progress_done");
    auto last = queue.try_pop();
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<FatalErrorEvent>(*last).error, "disk full");
    EXPECT_FALSE(queue.try_pop().has_value());
}

TEST(ConversionQueue, EventTypeNames) {
    EXPECT_EQ(event_type(ProgressStartEvent{}), "progress_start");
    EXPECT_EQ(event_type(ProgressDoneEvent{}), "progress_done");
    EXPECT_EQ(event_type(DoneEvent{}), "done");
    EXPECT_EQ(event_type(FatalErrorEvent{}), "fatal_error");
}

// A poster and a reader that never waits, as the worker and the window run.
TEST(ConversionQueue, EverythingPostedArrivesInOrderAcrossThreads) {
    constexpr std::size_t count = 20000;
    ConversionQueue queue;
    // Indexes run from 1 upwards, so a lost, repeated or reordered event shows up in the
    // comparison below.
    std::thread poster([&queue] {
        for (std::size_t i = 1; i <= count; ++i) {
            queue.push(ProgressDoneEvent{i, count, 0.0, i, 0});
        }
        queue.push(DoneEvent{});
    });
    std::vector<std::size_t> seen;
    bool finished = false;
    while (!finished) {
        // Takes everything that is waiting before yielding. The break leaves only this inner loop;
        // the flag ends the outer one.
        while (auto event = queue.try_pop()) {
            if (std::holds_alternative<DoneEvent>(*event)) {
                finished = true;
                break;
            }
            seen.push_back(std::get<ProgressDoneEvent>(*event).index);
        }
        std::this_thread::yield();
    }
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable would end the whole program.
    poster.join();
    ASSERT_EQ(seen.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i], i + 1);
    }
    EXPECT_FALSE(queue.try_pop().has_value());
}

TEST(ConversionQueue, TheListenerHearsOfEachPushAfterTheEventIsInAndItsFailureIsSwallowed) {
    ConversionQueue queue;
    std::vector<std::size_t> waiting_when_told;
    queue.set_listener([&] {
        // Called outside the queue's lock: the event can be taken right here.
        auto event = queue.try_pop();
        // On failure this returns from the listener only, so the list compared at the end is what
        // shows a missed event.
        ASSERT_TRUE(event.has_value());
        waiting_when_told.push_back(std::get<ProgressDoneEvent>(*event).index);
        // Thrown after the index is recorded. The push must not pass the exception on, and the
        // third push must still call the listener.
        if (waiting_when_told.size() == 2) {
            throw std::runtime_error("no wake");
        }
    });
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_NO_THROW(queue.push(ProgressDoneEvent{i, 3, 0.0, i, 0}));
    }
    EXPECT_EQ(waiting_when_told, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(ConversionQueue, WaitPopReturnsWhatIsPostedLater) {
    ConversionQueue queue;
    std::thread poster([&queue] {
        for (int i = 0; i < 3; ++i) {
            // Yielding makes it likely that the reader is already waiting when the first event
            // arrives; the expected results hold in either case.
            std::this_thread::yield();
        }
        queue.push(FatalErrorEvent{"late"});
        queue.push(DoneEvent{});
    });
    // Blocks until the poster has pushed, and the second call then gets the next event in order.
    EXPECT_EQ(std::get<FatalErrorEvent>(queue.wait_pop()).error, "late");
    EXPECT_EQ(event_type(queue.wait_pop()), "done");
    poster.join();
}

}  // namespace
}  // namespace quorvel::batch
