#pragma once

// What the selected photo becomes with the present settings: its output is rendered and
// encoded by the engine exactly as a batch would, on a thread of its own at background
// priority, the newest request winning. As with the preview loader, the thread only
// computes and each result goes to the UI thread through its event loop.
// Results are kept by file and settings, so that going back to a photo or a setting shows
// its result at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "engine/pipeline.h"

namespace quorvel::ui {

struct Prediction {
    enum class Kind {
        Encoded,            // `bytes`, `width` and `height` of the output
        TargetUnreachable,  // the target-size search cannot reach the size
        Failed,             // the photo cannot be converted; `error` says why
    };
    Kind kind = Kind::Failed;
    std::int64_t bytes = 0;
    int width = 0;
    int height = 0;
    QString error;
};

// The output of one photo, worked out on the calling thread.
Prediction predict_output(const engine::ConversionArgs& args);

// "Before: 3.52 MB · After: about 212.00 KB · 1600 × 1200 · JPG" and its kin; `prediction`
// none while it is being worked out.
QString prediction_text(std::int64_t before_bytes, const std::optional<Prediction>& prediction,
                        settings::OutputFormat format);
// The same words for a screen reader: commas for the dots and "by" for the times sign.
QString spoken_prediction_text(const QString& text);

class ResultPredictor : public QObject {
    Q_OBJECT

  public:
    using Deliver = std::function<void(const Prediction&)>;

    // How many results are kept; each is a few numbers.
    static constexpr std::size_t KEPT_RESULTS = 256;

    // `threads` for libvips and the target-size search in each prediction.
    explicit ResultPredictor(int threads, QObject* parent = nullptr);
    // Waits for the prediction under way.
    ~ResultPredictor() override;
    ResultPredictor(const ResultPredictor&) = delete;
    ResultPredictor& operator=(const ResultPredictor&) = delete;

    // The key of a photo with the settings it is predicted for: its path, size and change time
    // and every value that the output depends on. None when the file cannot be read.
    static std::optional<std::string> key_of(const engine::ConversionArgs& args);

    // A known result is delivered at once; otherwise the request replaces any not yet started
    // and is delivered on the UI thread when ready, unless a newer request came meanwhile.
    void request(engine::ConversionArgs args, std::string key, Deliver deliver);
    // Drops every request whose result has not been delivered.
    void cancel();
    // Every request has been delivered or dropped.
    bool is_idle() const { return settled_ == latest_; }
    // A prediction is being worked out, perhaps for a request no longer wanted.
    bool is_working() const { return working_.load(); }

  private:
    struct Job {
        std::uint64_t id = 0;
        engine::ConversionArgs args;
        std::string key;
    };
    struct Finished {
        std::uint64_t id = 0;
        std::string key;
        Prediction prediction;
    };

    void run();
    // On the UI thread, called through its event loop after each result. Called by name, so
    // that nothing of the worker thread's making crosses over to the UI thread but the result,
    // which goes under the standard library's lock that ThreadSanitizer sees.
    Q_INVOKABLE void collect();
    void keep(const std::string& key, const Prediction& prediction);
    const Prediction* known(const std::string& key);

    // UI thread only.
    std::uint64_t latest_ = 0;
    std::uint64_t settled_ = 0;
    Deliver deliver_;                                      // for the request `latest_`
    std::list<std::pair<std::string, Prediction>> known_;  // the latest used first

    // The thread's own.
    const int threads_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    std::vector<Finished> finished_;  // every result, wanted or not, to be kept
    bool stopping_ = false;
    std::atomic<bool> working_{false};
    std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace quorvel::ui
