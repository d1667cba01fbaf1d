/*
 * Plays a timeline of news with invented clock times through one BatchAnnouncer and checks what is
 * spoken during a batch and after it. The steps share the announcer, so each answer depends on
 * what was heard before.
 */
#include "ui/accessibility/batch_announcer.h"

#include <gtest/gtest.h>

namespace quorvel::ui {
namespace {

using std::chrono::seconds;

TEST(BatchAnnouncer, DuringABatchOnlyWhatAListenerNeedsIsHeard) {
    BatchAnnouncer announcer;
    const BatchAnnouncer::Clock::time_point start{};
    struct Step {
        int at;  // seconds after the start
        StatusNews news;
        bool heard;
    };
    announcer.batch_started(start);
    // At 61 the last spoken estimate is 30 seconds old, yet silence is expected: the line said at
    // 41 restarted the wait, which is over by 72.
    const Step steps[] = {
        {1, StatusNews::Progress, false}, {10, StatusNews::Estimate, false},
        {31, StatusNews::Estimate, true}, {40, StatusNews::Estimate, false},
        {41, StatusNews::Said, true},     {61, StatusNews::Estimate, false},
        {72, StatusNews::Estimate, true}, {73, StatusNews::Progress, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(announcer.speaks(step.news, start + seconds(step.at)), step.heard);
    }
    // Outside a batch, every line is heard.
    announcer.batch_ended();
    for (const StatusNews news : {StatusNews::Progress, StatusNews::Estimate, StatusNews::Said}) {
        EXPECT_TRUE(announcer.speaks(news, start + seconds(74)));
    }
}

}  // namespace
}  // namespace quorvel::ui
