/*
 * Works out what a photo would become by really encoding it, on one background thread, and words
 * the result for display. A request is answered at once from the kept results or becomes the
 * single pending job; the thread runs it, queues the result under the mutex and has collect()
 * called on the UI thread. Each request or cancel takes a new number, and a result is delivered
 * only if its number is still the latest, though it may be kept in any case. The kept results and
 * the callback belong to the UI thread and need no lock.
 */
#include "ui/preview/result_predictor.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <vips/vips8>

#include "base/system_file.h"
#include "base/text.h"
#include "batch/background_priority.h"
#include "batch/formatting.h"
#include "engine/target_size.h"
#include "ui/text/qt_text.h"

namespace quorvel::ui {

// Failures come back as a Prediction, since this runs on the predictor's thread, where an
// exception that escaped would end the program.
Prediction predict_output(const engine::ConversionArgs& args) {
    try {
        const engine::Encoding encoding = engine::render_output(args);
        // The size the output file says it has, whatever the target-size search made of it.
        const vips::VImage header =
            vips::VImage::new_from_buffer(encoding.data(), encoding.size(), "");
        return {Prediction::Kind::Encoded,
                static_cast<std::int64_t>(encoding.size()),
                header.width(),
                header.height(),
                {}};
    } catch (const std::exception& error) {
        if (error.what() == engine::TARGET_SIZE_FAILURE_MESSAGE) {
            return {Prediction::Kind::TargetUnreachable, 0, 0, 0, {}};
        }
        return {Prediction::Kind::Failed, 0, 0, 0, to_qstring(error.what())};
    }
}

QString prediction_text(std::int64_t before_bytes, const std::optional<Prediction>& prediction,
                        settings::OutputFormat format) {
    const QString before = QStringLiteral("Before: %1 · After: ")
                               .arg(to_qstring(batch::format_file_size(before_bytes)));
    if (!prediction) {
        return before + QStringLiteral("calculating...");
    }
    switch (prediction->kind) {
        case Prediction::Kind::Encoded:
            // The arguments fill only this literal, because the calls bind tighter than the plus;
            // the "before" part is already complete.
            return before + QStringLiteral("about %1 · %2 × %3 · %4")
                                .arg(to_qstring(batch::format_file_size(prediction->bytes)))
                                .arg(prediction->width)
                                .arg(prediction->height)
                                .arg(to_qstring(settings::name_of(format)));
        case Prediction::Kind::TargetUnreachable:
            return before + QStringLiteral("the target size cannot be reached");
        // A failure gives an empty text, without even the "Before" part.
        case Prediction::Kind::Failed:
            break;
    }
    return {};
}

// "1600 × 1200 · JPG" becomes "1600 by 1200, JPG". The patterns include the spaces, so they must
// match the separators of prediction_text exactly.
QString spoken_prediction_text(const QString& text) {
    QString spoken = text;
    spoken.replace(QStringLiteral(" · "), QStringLiteral(", "));
    spoken.replace(QStringLiteral(" × "), QStringLiteral(" by "));
    return spoken;
}

// A count of 0 or less becomes 1. The thread may enter run() before this constructor returns.
ResultPredictor::ResultPredictor(int threads, QObject* parent)
    : QObject(parent), threads_(std::max(1, threads)), thread_([this] { run(); }) {}

ResultPredictor::~ResultPredictor() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
        pending_.reset();
    }
    wake_.notify_one();
    // Blocks until a prediction under way is finished, as nothing interrupts it; the members it
    // uses must not be destroyed earlier.
    thread_.join();
}

// A setting that changes the output must be added here, or request() would show the result of
// another setting. The file's size and time make an edited file a new key.
std::optional<std::string> ResultPredictor::key_of(const engine::ConversionArgs& args) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(args.input_path, error);
    if (error) {
        return std::nullopt;
    }
    const auto modified = base::last_write_time(args.input_path, error);
    if (error) {
        return std::nullopt;
    }
    std::string key = base::path_to_utf8(args.input_path);
    // -1 stands for no framing and for no target size, so that each number keeps its place.
    for (const auto number :
         {static_cast<long long>(size), static_cast<long long>(modified.time_since_epoch().count()),
          static_cast<long long>(args.output.output_format),
          static_cast<long long>(args.output.max_width),
          static_cast<long long>(args.output.quality),
          static_cast<long long>(args.output.square_mode),
          static_cast<long long>(args.output.framing ? args.output.framing->fill_percent : -1),
          static_cast<long long>(args.output.target_bytes.value_or(-1)),
          static_cast<long long>(args.output.watermark.position),
          static_cast<long long>(args.output.watermark.size)}) {
        key += '\n';
        key += std::to_string(number);
    }
    key += '\n';
    // The free text goes last, so that line breaks in it cannot pass for the start of another
    // field.
    key += args.output.watermark.text;
    return key;
}

// A hit also counts as a use: it moves to the front, away from eviction. Splicing relinks the node
// without copying it; the pointer holds until keep() evicts that entry.
const Prediction* ResultPredictor::known(const std::string& key) {
    const auto found = std::find_if(known_.begin(), known_.end(),
                                    [&key](const auto& entry) { return entry.first == key; });
    if (found == known_.end()) {
        return nullptr;
    }
    known_.splice(known_.begin(), known_, found);
    return &known_.front().second;
}

void ResultPredictor::request(engine::ConversionArgs args, std::string key, Deliver deliver) {
    const std::uint64_t id = ++latest_;
    if (const Prediction* prediction = known(key)) {
        // Settled before delivery, so that the callback sees an idle predictor and may make a
        // request itself. If 5 is running and 6 is known, both counters become 6; when 5 ends it
        // is kept but not delivered.
        settled_ = id;
        deliver_ = nullptr;
        {
            const std::lock_guard lock(mutex_);
            pending_.reset();
        }
        deliver(*prediction);
        return;
    }
    deliver_ = std::move(deliver);
    {
        const std::lock_guard lock(mutex_);
        pending_ = Job{id, std::move(args), std::move(key)};
    }
    wake_.notify_one();
}

void ResultPredictor::cancel() {
    // The number under way can no longer match: with 4 running, both counters become 5. The work
    // itself runs to its end.
    settled_ = ++latest_;
    deliver_ = nullptr;
    const std::lock_guard lock(mutex_);
    pending_.reset();
}

// The window and a batch come first; the thread works on its own copy of the arguments.
void ResultPredictor::run() {
    batch::lower_thread_to_background_priority();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        // Tested before the pending job, so that shutdown starts no new work.
        if (stopping_) {
            return;
        }
        Job job = std::move(*pending_);
        // Moving the value out leaves the optional filled, so it must be emptied or the same job
        // would run again.
        pending_.reset();
        working_ = true;
        // Released during the slow part, so that the UI thread can replace or cancel the pending
        // job without waiting.
        lock.unlock();

        // Replaces whatever thread count came with the request; the count is captured by value.
        job.args.available_threads = [threads = threads_] { return threads; };
        const Prediction prediction = predict_output(job.args);

        lock.lock();
        finished_.push_back(Finished{job.id, std::move(job.key), prediction});
        working_ = false;
        // The predictor outlives this thread, which it joins before it is gone; a call still
        // queued then is dropped with it.
        QMetaObject::invokeMethod(this, "collect", Qt::QueuedConnection);
    }
}

void ResultPredictor::keep(const std::string& key, const Prediction& prediction) {
    // A failure may pass (a file being copied in); it is tried again next time.
    if (prediction.kind == Prediction::Kind::Failed || known(key)) {
        return;
    }
    known_.emplace_front(key, prediction);
    // The 257th entry pushes out the one unused for longest, at the back.
    if (known_.size() > KEPT_RESULTS) {
        known_.pop_back();
    }
}

void ResultPredictor::collect() {
    std::vector<Finished> finished;
    {
        const std::lock_guard lock(mutex_);
        // Takes everything at once and lets go of the lock, because a callback may call request(),
        // which locks the same mutex. A later queued call may then find nothing to do.
        finished.swap(finished_);
    }
    for (const Finished& result : finished) {
        keep(result.key, result.prediction);
        if (result.id == latest_) {
            settled_ = latest_;
            // Moved to a local first: the callback may make a new request, which would otherwise
            // overwrite the function while it runs.
            const Deliver deliver = std::move(deliver_);
            deliver_ = nullptr;
            if (deliver) {
                deliver(result.prediction);
            }
        }
    }
}

}  // namespace quorvel::ui
