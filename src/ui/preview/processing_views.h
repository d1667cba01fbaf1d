#pragma once

// The processing views of a batch, made on a thread of their own ahead of the worker, so that
// each is ready to be drawn as soon as its image's turn comes. A view that is done only after
// its image's turn has passed is dropped; the next one is then made for an image as far ahead
// as the turns moved while that view was made, so that the views keep landing on their turn
// even when the batch goes faster than they can be made.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>

#include "ui/preview/preview_loader.h"

namespace quorvel::ui {

class ProcessingViews : public QObject {
    Q_OBJECT

  public:
    // How many views are made beyond the one whose turn it is.
    static constexpr std::size_t AHEAD = 3;

    // Makes the view of the image at `path`, number `index` of `total`, on the views' thread,
    // with the decode it keeps.
    using Make = std::function<PreviewLoader::Outcome(
        const std::filesystem::path& path, std::size_t index, std::size_t total, PreviewSource&)>;

    explicit ProcessingViews(Make make, QObject* parent = nullptr);
    // Waits for the view under way.
    ~ProcessingViews() override;
    ProcessingViews(const ProcessingViews&) = delete;
    ProcessingViews& operator=(const ProcessingViews&) = delete;

    // A new batch of these images, in order; the views of any earlier one are dropped.
    void start(std::vector<std::filesystem::path> images);
    // Image `index` (1-based) of `total`, at `path`, has its turn now. The views of earlier
    // images are dropped.
    void set_turn(std::size_t index, std::size_t total, const std::filesystem::path& path);
    // The batch has ended: nothing more is made, and every view is dropped.
    void stop();

    // The view of image `index` of the batch, once it is made.
    std::optional<PreviewLoader::Outcome> view(std::size_t index) const;
    // The thread is making a view, perhaps one that is no longer wanted.
    bool is_working() const;

    // Told on the UI thread each time a view is made in time for its turn.
    std::function<void(std::size_t index)> on_made;

  private Q_SLOTS:
    // On the UI thread: tells of the views that the thread made in time for their turn.
    void tell_made();

  private:
    struct Job {
        std::size_t index = 0;
        std::size_t total = 0;
        std::filesystem::path path;
        std::size_t turn_at_start = 0;
        std::size_t batch = 0;
    };

    void run();
    // The next view worth making, with the lock held.
    std::optional<Job> next_job();
    std::optional<std::filesystem::path> path_of(std::size_t index) const;

    Make make_;
    PreviewSource source_;  // the views' thread only

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t batch_ = 0;  // counts batches, so that a late view of an earlier one is dropped
    std::vector<std::filesystem::path> images_;
    std::size_t turn_ = 0;  // 0 before the first turn
    std::size_t total_ = 0;
    std::filesystem::path turn_path_;
    // How many turns passed while the last view was made.
    std::size_t lag_ = 0;
    std::map<std::size_t, PreviewLoader::Outcome> made_;
    std::vector<std::size_t> to_tell_;
    std::optional<std::size_t> under_way_;
    bool stopping_ = false;
    std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace quorvel::ui
