// The line under the preview that tells what the selected photo becomes with the present
// settings, beside its size now.

#include <algorithm>
#include <system_error>

#include "base/cpu_count.h"
#include "batch/formatting.h"
#include "batch/job.h"
#include "settings/catalogue.h"
#include "ui/preview/result_predictor.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

int QuorvelApp::prediction_threads() {
    // Integer division turns one usable processor into 0, so the floor of 1 keeps a worker: 8
    // processors give 4 threads, 1 gives 1.
    return std::max(1, base::usable_cpu_count() / 2);
}

void QuorvelApp::refresh_predicted_result() {
    if (selected_files_.empty()) {
        return;
    }
    const std::vector<int> rows = selected_rows();
    // With no row selected the first file stands in, the same fallback refresh_preview uses, so
    // the line and the picture describe the same photo.
    update_predicted_result(rows.empty() ? 0 : rows.front());
}

void QuorvelApp::update_predicted_result(int index) {
    // A batch has the processors to itself; the line comes back when it ends.
    if (is_converting_ || index < 0 || index >= static_cast<int>(selected_files_.size())) {
        clear_predicted_result();
        return;
    }
    const std::filesystem::path& path = selected_files_[static_cast<std::size_t>(index)];
    // Passing an error code makes file_size report failure here instead of throwing. The returned
    // size means nothing until the code has been checked.
    std::error_code error;
    const auto before = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
    if (error) {
        // The preview says why the file cannot be read.
        clear_predicted_result();
        return;
    }
    settings::ValidatedSettings numbers{};
    try {
        numbers = settings::validate_settings(max_width_var_.get_utf8(), quality_var_.get_utf8(),
                                              target_size_var_.get_utf8(),
                                              custom_target_kb_var_.get_utf8());
    } catch (const settings::ValidationError&) {
        // Cancelling first keeps an answer to earlier settings from replacing the message set
        // next.
        result_predictor_->cancel();
        predicted_result_var_.set(
            QStringLiteral("Before: %1 · After: shown once the settings are valid")
                .arg(QString::fromStdString(batch::format_file_size(before))));
        return;
    }
    const batch::ConversionJob job = job_from_controls({path}, {}, numbers);
    engine::ConversionArgs args = batch::conversion_args(job, 1);
    // The key is taken while args is still whole, because the request below moves args away.
    const std::optional<std::string> key = ResultPredictor::key_of(args);
    if (!key) {
        clear_predicted_result();
        return;
    }
    const settings::OutputFormat format = job.output.output_format;
    // The text without a prediction goes up before the request, so an answer that arrives quickly
    // is not overwritten by it. The callback captures before and format by value because it can
    // run after this method has returned.
    predicted_result_var_.set(prediction_text(before, std::nullopt, format));
    result_predictor_->request(
        std::move(args), *key, [this, before, format](const Prediction& prediction) {
            predicted_result_var_.set(prediction_text(before, prediction, format));
        });
}

void QuorvelApp::clear_predicted_result() {
    result_predictor_->cancel();
    predicted_result_var_.set(QString());
}

}  // namespace quorvel::ui
