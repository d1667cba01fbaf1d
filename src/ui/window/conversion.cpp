#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <QApplication>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStringList>
#include <QTimer>

#include "base/overloaded.h"
#include "batch/conversion_queue.h"
#include "batch/formatting.h"
#include "batch/output_folder.h"
#include "batch/output_names.h"
#include "batch/summary.h"
#include "batch/worker.h"
#include "settings/catalogue.h"
#include "ui/accessibility/accessibility.h"
#include "ui/preview/processing_views.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/progress_display.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace {

namespace fs = std::filesystem;

// While a batch runs, the queue is polled this long after the last poll even if no wake arrives.
constexpr int POLL_MILLISECONDS = 100;
constexpr int ANIMATION_STEP_MILLISECONDS = 12;
// Further failures are left out of the summary box, which would otherwise grow with the batch.
constexpr std::size_t LISTED_FAILURES = 10;

// The listing checks of a batch of a goal that frames, followed by an empty line.
void add_listing_check_lines(QStringList& lines, const batch::DoneEvent& done) {
    const std::vector<std::string> checks = batch::listing_check_lines(done);
    for (const std::string& line : checks) {
        lines << to_qstring(line);
    }
    if (!checks.empty()) {
        lines << QString();
    }
}

}  // namespace

// Shared with the queue's listener, which the worker calls; it reaches the window only while
// the window is there.
struct QuorvelApp::PollWaker {
    // Held while the listener uses `window` and while the window is taken out, so that neither
    // happens in the middle of the other.
    std::mutex mutex;
    QuorvelApp* window = nullptr;
    // A wake is on its way; the pushes meanwhile are taken by the same poll.
    std::atomic<bool> pending{false};
};

void QuorvelApp::listen_to_conversion_queue() {
    // Single shot, because poll_conversion_queue() starts it again itself for as long as the batch
    // runs.
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(POLL_MILLISECONDS);
    connect(&poll_timer_, &QTimer::timeout, this, &QuorvelApp::poll_conversion_queue);
    poll_waker_ = std::make_shared<PollWaker>();
    poll_waker_->window = this;
    // The listener holds its own share of the waker, so a worker that outlasts the window still
    // finds the waker there, with `window` null.
    conversion_queue_->set_listener([waker = poll_waker_] {
        // Only the first push after a poll gets past this: five pushes in a row post one wake.
        if (waker->pending.exchange(true)) {
            return;
        }
        const std::lock_guard lock(waker->mutex);
        if (waker->window) {
            // Queued, so that wake_poll() runs on the window's thread and not on the worker's,
            // where widgets must not be touched. The method is looked up by name, so it must stay
            // invokable under exactly this one.
            QMetaObject::invokeMethod(waker->window, "wake_poll", Qt::QueuedConnection);
        }
    });
}

void QuorvelApp::wake_poll() {
    if (is_converting_) {
        poll_conversion_queue();
    } else {
        // Without a batch nothing is popped, but the flag still has to fall, or the next batch's
        // pushes would post no wake until a timer poll cleared it.
        poll_waker_->pending = false;
    }
}

void QuorvelApp::stop_listening_to_conversion_queue() {
    // Waits for a listener that is just posting a wake; once this returns, no further one is
    // posted to the window.
    const std::lock_guard lock(poll_waker_->mutex);
    poll_waker_->window = nullptr;
}

ProgressDisplay& QuorvelApp::progress_display() {
    if (!progress_display_) {
        progress_display_ = new ProgressDisplay(progress_bar_);
    }
    return *progress_display_;
}

void QuorvelApp::convert_images() {
    if (is_converting_) {
        set_status(QStringLiteral("Conversion is already running. Please wait until it finishes."));
        return;
    }
    finish_restore();
    if (selected_files_.empty()) {
        seams_->show_message(root_, MessageKind::Warning, QStringLiteral("No images selected"),
                             QStringLiteral("Select at least one image first."));
        return;
    }
    settings::ValidatedSettings numbers{};
    try {
        numbers = settings::validate_settings(max_width_var_.get_utf8(), quality_var_.get_utf8(),
                                              target_size_var_.get_utf8(),
                                              custom_target_kb_var_.get_utf8(),
                                              settings::parse_size_mode(size_mode_var_.get_utf8())
                                                  .value_or(settings::DEFAULT_SIZE_MODE_CHOICE));
    } catch (const settings::ValidationError& error) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Invalid setting"),
                             to_qstring(error.what()));
        return;
    }
    const QString folder_text = output_folder_var_.get().trimmed();
    if (folder_text.isEmpty()) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Output folder missing"),
                             QStringLiteral("Choose an output folder."));
        return;
    }
    const fs::path output_folder = path_from_qstring(folder_text);
    batch::ConversionJob job = job_from_controls(selected_files_, output_folder, numbers);
    // A stored pattern is checked as a typed one is, and the names it gives the list.
    if (const std::optional<std::string> refusal = batch::name_pattern_refusal(job)) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Invalid setting"),
                             to_qstring(*refusal));
        return;
    }
    if (const std::optional<std::string> failure = batch::prepare_output_folder(output_folder)) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Folder error"),
                             to_qstring(*failure));
        return;
    }

    const std::size_t count = job.selected_files.size();

    is_converting_ = true;
    focus_before_batch_ = QApplication::focusWidget();
    batch_total_ = count;
    close_after_stop_ = false;
    stop_requested_ = std::make_shared<std::atomic<bool>>(false);
    estimate_index_ = 0;
    // Stop in Convert's place before Convert is disabled, which would pass its focus on.
    show_stop_button(true);
    convert_button_->setEnabled(false);
    save_settings();
    if (count == 1) {
        progress_display().start_indeterminate(ANIMATION_STEP_MILLISECONDS);
    } else {
        progress_display().set_determinate(static_cast<int>(count), 0.05);
    }
    batch_announcer_.batch_started(BatchAnnouncer::Clock::now());
    set_status(count == 1 ? QStringLiteral("Starting conversion for 1 image...")
                          : QStringLiteral("Starting conversion for %1 images...").arg(count));
    // The new status and bar are on screen before the first image is read.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    processing_views_->start(job.selected_files);
    try {
        std::thread([job = std::move(job), queue = conversion_queue_, stop = stop_requested_] {
            batch::WorkerOptions options;
            options.stop_requested = stop.get();
            batch::run_conversion_worker(job, *queue, options);
        }).detach();
    } catch (const std::system_error& error) {
        finish_conversion_after_error(error.what());
        return;
    }
    poll_timer_.start();
}

batch::ConversionJob QuorvelApp::job_from_controls(
    std::vector<fs::path> files, fs::path output_folder,
    const settings::ValidatedSettings& numbers) const {
    return batch::make_conversion_job({
        .selected_files = std::move(files),
        .output_folder = std::move(output_folder),
        .goal_name = preset_var_.get_utf8(),
        .output_format =
            settings::parse_output_format(output_format_var_.get().toUpper().toStdString())
                .value_or(settings::DEFAULT_OUTPUT_FORMAT_CHOICE),
        .numbers = numbers,
        .size_mode = settings::parse_size_mode(size_mode_var_.get_utf8())
                         .value_or(settings::DEFAULT_SIZE_MODE_CHOICE),
        .filename_prefix = filename_prefix_var_.get_utf8(),
        .watermark = watermark_choices(),
        .further_goal_names = further_goals_,
        .name_pattern = name_pattern_.toStdString(),
        .keep_original_when_smaller = keep_original_when_smaller_,
    });
}

void QuorvelApp::stop_conversion() {
    if (!is_converting_ || stop_requested_->load()) {
        return;
    }
    stop_requested_->store(true);
    stop_button_->setEnabled(false);
    set_status(QStringLiteral("Stopping after the images under way..."));
}

void QuorvelApp::show_stop_button(bool shown) {
    const bool had_focus = (shown ? convert_button_ : stop_button_)->hasFocus();
    if (shown) {
        stop_button_->setEnabled(true);
    }
    convert_place_->setCurrentWidget(shown ? stop_button_ : convert_button_);
    if (had_focus) {
        (shown ? stop_button_ : convert_button_)->setFocus();
    }
    // Disabled only once Convert has the focus: a disabled Stop would pass it on to the next
    // control first (About), and a screen reader would read that out.
    if (!shown) {
        stop_button_->setEnabled(false);
    }
}

void QuorvelApp::show_outcome(MessageKind kind, const QString& title, const QString& text) {
    if (close_after_stop_) {
        on_close();
        return;
    }
    if (asking_to_close_) {
        waiting_outcome_ = Outcome{kind, title, text};
        return;
    }
    seams_->show_message(root_, kind, title, text);
}

void QuorvelApp::poll_conversion_queue() {
    poll_waker_->pending = false;
    while (std::optional<batch::ConversionEvent> event = conversion_queue_->try_pop()) {
        std::visit(
            base::Overloaded{
                [this](const batch::ProgressStartEvent& start) {
                    const SilentChanges quiet;
                    const int index = static_cast<int>(start.index);
                    const int total = static_cast<int>(start.total);
                    show_processing_preview(start.path, index, total);
                    QString text = QStringLiteral("Processing image %1 of %2: %3")
                                       .arg(index)
                                       .arg(total)
                                       .arg(to_qstring(start.name));
                    if (total == 1 && start.format != settings::OutputFormat::Jpg) {
                        text += QStringLiteral(". Large PNG/WebP files can take longer.");
                    } else if (estimate_index_ == start.index) {
                        // The estimate that came with the end of the image before stays in
                        // view for the whole of this one.
                        text += QStringLiteral(". Estimated time left: %1.").arg(estimate_);
                    }
                    // While the batch stops, the status line says so.
                    if (!is_stopping()) {
                        set_status(text, StatusNews::Progress);
                    }
                },
                [this](const batch::ProgressDoneEvent& done) {
                    if (done.total <= 1) {
                        return;
                    }
                    const SilentChanges quiet;
                    progress_display().set_value(static_cast<double>(done.index));
                    if (is_stopping()) {
                        return;
                    }
                    if (done.index < done.total) {
                        estimate_ =
                            to_qstring(batch::format_estimated_time_left(done.remaining_seconds));
                        estimate_index_ = done.index + 1;
                        set_status(
                            QStringLiteral("Processing image %1 of %2... Estimated time left: %3.")
                                .arg(done.index + 1)
                                .arg(done.total)
                                .arg(estimate_),
                            StatusNews::Estimate);
                    } else {
                        set_status(QStringLiteral("Finishing report..."), StatusNews::Progress);
                    }
                },
                [this](const batch::DoneEvent& done) { finish_conversion_ui(done); },
                [this](const batch::FatalErrorEvent& fatal) {
                    finish_conversion_after_error(fatal.error);
                },
            },
            *event);
    }
    // One timer, restarted: wakes and timeouts never add up to several pending polls.
    if (is_converting_) {
        poll_timer_.start();
    } else {
        poll_timer_.stop();
    }
}

void QuorvelApp::finish_conversion_ui(const batch::DoneEvent& done) {
    const std::size_t processed = done.converted_count + done.failed_files.size();
    if (done.interrupted) {
        // The bar keeps how far the batch got.
        progress_display().set_determinate(static_cast<int>(std::max<std::size_t>(batch_total_, 1)),
                                           static_cast<double>(processed));
    } else {
        progress_display().set_determinate(100, 100);
    }
    convert_button_->setEnabled(true);
    show_stop_button(false);
    is_converting_ = false;
    batch_announcer_.batch_ended();
    processing_views_->stop();

    restore_focus_after_batch();
    const QString time_text = to_qstring(batch::format_duration(done.conversion_seconds));
    last_report_path_ = done.report_path;
    refresh_preview();
    update_filename_example();

    const QString count_sentence = to_qstring(batch::conversion_count_sentence(done));
    const QString stopped_sentence =
        done.interrupted ? to_qstring(batch::stopped_sentence(processed, batch_total_)) : QString();
    set_status(to_qstring(done.interrupted
                              ? batch::conversion_stopped_status_text(done, batch_total_)
                              : batch::conversion_status_text(done)));
    save_settings();

    const QString folder = path_to_qstring(done.output_folder);
    const QString report = path_to_qstring(done.report_path);
    QStringList lines;
    if (!done.failed_files.empty()) {
        QString paragraph = to_qstring(batch::conversion_result_paragraph(done));
        if (done.interrupted) {
            paragraph = stopped_sentence + QLatin1Char(' ') + paragraph;
        }
        lines << paragraph << QString();
        add_listing_check_lines(lines, done);
        lines << QStringLiteral("Saved to:") << folder << QString() << QStringLiteral("Report:")
              << report << QString() << QStringLiteral("Errors:");
        for (std::size_t i = 0; i < done.failed_files.size() && i < LISTED_FAILURES; ++i) {
            lines << to_qstring(done.failed_files[i]);
        }
        show_outcome(MessageKind::Warning,
                     done.interrupted ? QStringLiteral("Conversion stopped with errors")
                                      : QStringLiteral("Conversion completed with errors"),
                     lines.join(QLatin1Char('\n')));
        return;
    }
    if (done.interrupted) {
        lines << stopped_sentence;
    }
    lines << count_sentence << QString();
    if (done.goals.empty()) {
        lines << QStringLiteral("Before: ") + to_qstring(done.before_text)
              << QStringLiteral("After:  ") + to_qstring(done.after_text)
              << to_qstring(done.size_change_text);
    } else {
        // A line for each goal, whose outputs are in a folder of their own.
        for (const std::string& line : batch::goal_outcome_lines(done)) {
            lines << to_qstring(line);
        }
    }
    lines << QStringLiteral("Conversion time: ") + time_text;
    if (!done.output.watermark.text.empty()) {
        lines << to_qstring(batch::watermark_applied_text(done.output.watermark));
    }
    lines << QString();
    add_listing_check_lines(lines, done);
    if (done.interrupted && batch_total_ > processed) {
        lines << to_qstring(batch::not_converted_sentence(batch_total_ - processed));
    }
    lines << QStringLiteral("Original photos were not changed.")
          << QStringLiteral("Existing output files were not overwritten.") << QString()
          << QStringLiteral("Saved to:") << folder << QString() << QStringLiteral("Report:")
          << report;
    show_outcome(MessageKind::Information,
                 done.interrupted ? QStringLiteral("Conversion stopped")
                                  : QStringLiteral("Conversion completed"),
                 lines.join(QLatin1Char('\n')));
}

// Back where the user left it (Convert, mostly, which was disabled meanwhile) before a summary
// box opens, which gives the focus back there when it closes.
void QuorvelApp::restore_focus_after_batch() {
    QWidget* target = focus_before_batch_;
    // isVisibleTo() asks whether the widget would show along with the window, so a window that is
    // itself hidden does not send the focus to Convert. A control that was disabled or hidden
    // during the batch does.
    if (!target || !target->isEnabled() || !target->isVisibleTo(root_)) {
        target = convert_button_;
    }
    target->setFocus(Qt::OtherFocusReason);
    focus_before_batch_ = nullptr;
}

void QuorvelApp::finish_conversion_after_error(const std::string& error) {
    progress_display().set_determinate(100, 0);
    convert_button_->setEnabled(true);
    show_stop_button(false);
    is_converting_ = false;
    batch_announcer_.batch_ended();
    processing_views_->stop();
    restore_focus_after_batch();
    refresh_preview();
    set_status(QStringLiteral("Conversion stopped because an unexpected error occurred."));
    show_outcome(MessageKind::Error, QStringLiteral("Conversion error"), to_qstring(error));
}

}  // namespace quorvel::ui
