#pragma once

// What tests and the screenshot tools reach beyond the window's controls: the steps that the
// controls' handlers are made of, each to be driven on its own, and the state that a batch
// sets, to stand in for a worker. The program itself does not use it.

#include <cstddef>
#include <filesystem>

#include "batch/conversion_queue.h"
#include "ui/preview/preview_loader.h"
#include "ui/preview/processing_views.h"
#include "ui/preview/result_predictor.h"
#include "ui/widgets/progress_display.h"
#include "ui/widgets/progress_display_test_api.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

class QuorvelAppTestApi {
  public:
    explicit QuorvelAppTestApi(QuorvelApp& app) : app_(app) {}

    void save_settings() { app_.save_settings(); }
    // Lists the stored image list now, waiting for its check.
    void finish_restore() { app_.finish_restore(); }
    void refresh_preview() { app_.refresh_preview(); }
    void show_preview_for_index(int index) { app_.show_preview_for_index(index); }
    void show_processing_preview(const std::filesystem::path& image_path, int index, int total) {
        app_.show_processing_preview(image_path, index, total);
    }
    void update_filename_example() { app_.update_filename_example(); }
    void update_target_controls() { app_.update_target_controls(); }

    // As the start and the end of a batch of `total` images set it, without a worker.
    void set_converting(bool converting, std::size_t total = 0) {
        app_.is_converting_ = converting;
        app_.batch_total_ = total;
    }
    // What Stop has asked the worker.
    bool stop_requested() const { return app_.stop_requested_->load(); }
    // Where the worker posts its events, and the poll that takes them.
    batch::ConversionQueue& conversion_queue() { return *app_.conversion_queue_; }
    void poll_conversion_queue() { app_.poll_conversion_queue(); }

    ProgressDisplay& progress_display() { return app_.progress_display(); }
    ProgressDisplayTestApi progress_state() {
        return ProgressDisplayTestApi(app_.progress_display());
    }
    PreviewLoader& preview_loader() { return *app_.preview_loader_; }
    ResultPredictor& result_predictor() { return *app_.result_predictor_; }
    ProcessingViews& processing_views() { return *app_.processing_views_; }
    // The canvas waits for the processing view of the image whose turn it is.
    bool processing_view_pending() const { return app_.processing_view_wanted_ != 0; }

  private:
    QuorvelApp& app_;
};

}  // namespace quorvel::ui
