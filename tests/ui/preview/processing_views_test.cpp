#include "ui/preview/processing_views.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/support/window_fixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Views that say which image they show, made when the test lets them.
class ScriptedViews {
  public:
    ScriptedViews()
        : views_([this](const fs::path& path, std::size_t index, std::size_t total,
                        ui::PreviewSource&) {
              std::unique_lock lock(mutex_);
              started_.push_back(index);
              changed_.notify_all();
              changed_.wait(lock, [this] { return !held_; });
              return ui::PreviewLoader::Outcome{
                  QImage(),
                  QString::fromStdString(path.filename().string() + " " + std::to_string(index) +
                                         "/" + std::to_string(total))};
          }) {
        views_.on_made = [this](std::size_t index) { told_.push_back(index); };
    }

    ui::ProcessingViews& views() { return views_; }
    void hold(bool held) {
        const std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    std::vector<std::size_t> started() {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    // Waits until `count` views have been begun and the thread has nothing more to do.
    void settle(std::size_t count) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return started().size() >= count; }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !views_.is_working(); }, 30000));
        QTest::qWait(30);
    }
    QString shown(std::size_t index) {
        const std::optional<ui::PreviewLoader::Outcome> view = views_.view(index);
        return view ? view->error : QStringLiteral("none");
    }
    std::vector<std::size_t> told_;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> started_;
    bool held_ = false;
    ui::ProcessingViews views_;  // last: its thread uses the rest
};

std::vector<fs::path> images(std::size_t count) {
    std::vector<fs::path> paths;
    for (std::size_t i = 1; i <= count; ++i) {
        paths.push_back("/photos/p" + std::to_string(i) + ".jpg");
    }
    return paths;
}

TEST(ProcessingViews, AreMadeAheadInTurnOrderAndDroppedWhenTheirTurnHasPassed) {
    ScriptedViews script;
    script.views().start(images(10));
    script.settle(4);
    EXPECT_EQ(script.started(), (std::vector<std::size_t>{1, 2, 3, 4})) << "the turn and three";
    EXPECT_EQ(script.shown(3), "p3.jpg 3/10");
    EXPECT_EQ(script.shown(5), "none");
    EXPECT_EQ(script.told_, std::vector<std::size_t>{1}) << "only the view of the turn is told";

    script.views().set_turn(2, 10, "/photos/p2.jpg");
    script.settle(5);
    EXPECT_EQ(script.started().back(), 5U);
    EXPECT_EQ(script.shown(1), "none");
    EXPECT_EQ(script.shown(2), "p2.jpg 2/10");

    script.views().stop();
    EXPECT_EQ(script.shown(2), "none");
    // A turn outside any batch has only its own image to show.
    script.views().set_turn(7, 9, "/elsewhere/x.png");
    script.settle(6);
    EXPECT_EQ(script.started().back(), 7U);
    EXPECT_EQ(script.shown(7), "x.png 7/9");
    EXPECT_EQ(script.started().size(), 6U) << "nothing made beyond it";
}

TEST(ProcessingViews, WhenTheTurnsOutrunAViewTheNextIsMadeAsFarAhead) {
    ScriptedViews script;
    script.hold(true);
    script.views().start(images(30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.started().size() == 1; }));
    for (std::size_t turn = 2; turn <= 6; ++turn) {
        script.views().set_turn(turn, 30, images(30)[turn - 1]);
    }
    script.hold(false);
    script.settle(6);
    // The first view came five turns late, so the next aims five turns beyond the turn; as no
    // turn passed while that one was made, the turn's own view and the next ones follow.
    EXPECT_EQ(script.started(), (std::vector<std::size_t>{1, 11, 6, 7, 8, 9}));
    EXPECT_EQ(script.shown(1), "none");
    EXPECT_EQ(script.shown(11), "p11.jpg 11/30");
    EXPECT_EQ(script.told_, std::vector<std::size_t>{6});

    script.views().set_turn(11, 30, images(30)[10]);
    EXPECT_EQ(script.shown(11), "p11.jpg 11/30") << "ready when its turn comes";
}

}  // namespace
}  // namespace quorvel::testing
