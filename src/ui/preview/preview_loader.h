#pragma once

// Previews are decoded and composed on a thread of their own, so that the window never waits
// for a picture: the newest request wins and a result that is no longer wanted is dropped.
// The loader's thread only computes; each result goes to the UI thread through its event loop
// and is delivered there, so only the UI thread touches the window.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <QImage>
#include <QObject>
#include <QString>

#include "ui/preview/preview_compose.h"

namespace quorvel::ui {

class PreviewLoader : public QObject {
    Q_OBJECT

  public:
    // A composed picture for the canvas, or, with a null picture, the failure's own message.
    struct Outcome {
        QImage picture;
        QString error;
    };
    // Runs on the loader's thread, with the decode it keeps for redraws of the same file; it
    // must work on its own copies of the values it needs, never on the window.
    using Work = std::function<Outcome(PreviewSource&)>;
    // Runs on the UI thread with the outcome of the newest request.
    using Deliver = std::function<void(const Outcome&)>;

    explicit PreviewLoader(QObject* parent = nullptr);
    // Waits for the work under way.
    ~PreviewLoader() override;
    PreviewLoader(const PreviewLoader&) = delete;
    PreviewLoader& operator=(const PreviewLoader&) = delete;

    // Replaces any request not yet started; the result of one under way will be dropped.
    void request(Work work, Deliver deliver);
    // Drops every request whose result has not been delivered, for a drawing made meanwhile.
    void cancel();
    // Every request has been delivered or dropped.
    bool is_idle() const { return settled_ == latest_; }
    // The thread is working, perhaps on a request that is no longer wanted.
    bool is_working() const { return working_.load(); }

  private:
    struct Job {
        std::uint64_t id = 0;
        Work work;
    };
    struct Finished {
        std::uint64_t id = 0;
        Outcome outcome;
    };

    void run();
    // On the UI thread, called through its event loop after each result. Called by name, so
    // that nothing of the worker thread's making crosses over to the UI thread but the result,
    // which goes under the standard library's lock that ThreadSanitizer sees.
    Q_INVOKABLE void collect();

    // UI thread only.
    std::uint64_t latest_ = 0;
    std::uint64_t settled_ = 0;
    Deliver deliver_;  // for the request `latest_`

    // Loader thread only.
    PreviewSource source_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    std::optional<Finished> finished_;
    bool stopping_ = false;
    std::atomic<bool> working_{false};
    std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace quorvel::ui
