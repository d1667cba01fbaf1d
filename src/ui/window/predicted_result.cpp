// The line under the preview that tells what the selected photo becomes with the present
// settings, beside its size now.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QLabel>
#include <QStringList>

#include "base/cpu_count.h"
#include "batch/formatting.h"
#include "batch/job.h"
#include "batch/output_names.h"
#include "settings/catalogue.h"
#include "ui/preview/result_predictor.h"
#include "ui/text/qt_text.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

// Half of the usable processors, but at least one: 8 give 4, while 1 gives 0 by whole division and
// is raised to 1. The constructor calls this in its initialiser list, so it must not rely on
// members that are set later.
int QuorvelApp::prediction_threads() {
    return std::max(1, base::usable_cpu_count() / 2);
}

// Follows the first selected row, or the first photo when none is selected, as refresh_preview()
// does. With no photos the line stays as it is.
void QuorvelApp::refresh_predicted_result() {
    if (selected_files_.empty()) {
        return;
    }
    const std::vector<int> rows = selected_rows();
    update_predicted_result(rows.empty() ? 0 : rows.front());
}

namespace {

// The sizes of several goals' outputs in their order: "Before: 3.52 MB · After: about 212.00 KB,
// 180.00 KB"; "..." for a size still being worked out. The line has room for little more;
// `detail` tells each goal's size, pixels and format, for a screen reader.
struct SeveralGoalsText {
    QString shown;
    QString detail;
};

// The three lists run in parallel: one index stands for the same goal in each, so they need equal
// lengths. A prediction without a value is one whose answer has not come yet.
SeveralGoalsText several_goals_text(std::int64_t before,
                                    const std::vector<std::optional<Prediction>>& predictions,
                                    const std::vector<engine::ConversionArgs>& goals,
                                    const std::vector<std::string>& names) {
    const QString before_text = to_qstring(batch::format_file_size(before));
    QStringList sizes;
    QStringList details;
    for (std::size_t goal = 0; goal < predictions.size(); ++goal) {
        const std::optional<Prediction>& prediction = predictions[goal];
        QString size;
        QString detail;
        if (!prediction) {
            size = QStringLiteral("...");
            detail = QStringLiteral("calculating");
        } else if (prediction->kind == Prediction::Kind::Failed) {
            // One failed goal empties both texts, even when other goals already have their sizes.
            return {};  // the preview tells why
        } else if (prediction->kind == Prediction::Kind::TargetUnreachable) {
            size = QStringLiteral("target not reachable");
            detail = QStringLiteral("the target size cannot be reached");
        } else {
            size = to_qstring(batch::format_file_size(prediction->bytes));
            detail = QStringLiteral("about %1, %2 by %3, %4")
                         .arg(size)
                         .arg(prediction->width)
                         .arg(prediction->height)
                         .arg(to_qstring(settings::name_of(goals[goal].output.output_format)));
        }
        sizes << size;
        details << to_qstring(names[goal]) + QStringLiteral(": ") + detail;
    }
    // The details are appended after arg() has filled in the size, so a percent sign in a goal's
    // name stays plain text.
    return {QStringLiteral("Before: %1 · After: about %2")
                .arg(before_text, sizes.join(QStringLiteral(", "))),
            QStringLiteral("Before: %1. ").arg(before_text) + details.join(QStringLiteral(". ")) +
                QStringLiteral(".")};
}

}  // namespace

void QuorvelApp::update_predicted_result(int index) {
    // A batch has the processors to itself; the line comes back when it ends.
    if (is_converting_ || index < 0 || index >= static_cast<int>(selected_files_.size())) {
        clear_predicted_result();
        return;
    }
    const std::filesystem::path& path = selected_files_[static_cast<std::size_t>(index)];
    std::error_code error;
    // The overload with an error code does not throw. On failure the size it returns is
    // meaningless, so the error is checked before the number is used.
    const auto before = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
    if (error) {
        // The preview says why the file cannot be read.
        clear_predicted_result();
        return;
    }
    settings::ValidatedSettings numbers{};
    try {
        // An unknown size mode falls back to the default; the other fields are judged by
        // validate_settings(), which throws for what it rejects.
        numbers = settings::validate_settings(max_width_var_.get_utf8(), quality_var_.get_utf8(),
                                              target_size_var_.get_utf8(),
                                              custom_target_kb_var_.get_utf8(),
                                              settings::parse_size_mode(size_mode_var_.get_utf8())
                                                  .value_or(settings::DEFAULT_SIZE_MODE_CHOICE));
    } catch (const settings::ValidationError&) {
        // Cancelled first, so that an answer to earlier settings does not replace this text. The
        // size before is still shown, as it does not depend on the settings.
        result_predictor_->cancel();
        predicted_result_var_.set(
            QStringLiteral("Before: %1 · After: shown once the settings are valid")
                .arg(QString::fromStdString(batch::format_file_size(before))));
        return;
    }
    const batch::ConversionJob job = job_from_controls({path}, {}, numbers);
    if (job.further_goals.empty()) {
        engine::ConversionArgs args = batch::conversion_args(job, 1);
        const std::optional<std::string> key = ResultPredictor::key_of(args);
        if (!key) {
            clear_predicted_result();
            return;
        }
        const settings::OutputFormat format = job.output.output_format;
        // Set before the request, so that the answer, however soon it comes, is the text that
        // stays.
        predicted_result_var_.set(prediction_text(before, std::nullopt, format));
        // The callback runs after this method has returned, so it holds the size and format by
        // value. They remain those of the request even if the controls change meanwhile.
        result_predictor_->request(
            std::move(args), *key, [this, before, format](const Prediction& prediction) {
                predicted_result_var_.set(prediction_text(before, prediction, format));
            });
        return;
    }

    // Each goal's output, one after the other; a newer request ends the chain.
    struct Goals {
        // The lists share one index per goal. The callbacks keep this state alive between answers,
        // after the method has returned.
        std::vector<engine::ConversionArgs> args;
        std::vector<std::string> keys;
        std::vector<std::string> names;
        std::vector<std::optional<Prediction>> predictions;
        std::function<void(std::size_t)> next;
    };
    auto goals = std::make_shared<Goals>();
    const batch::OutputNames names(job);
    const std::vector<batch::GoalSettings> settings_of_goals = batch::goals_of(job);
    for (std::size_t goal = 0; goal < settings_of_goals.size(); ++goal) {
        goals->args.push_back(names.conversion_args(1, goal));
        const std::optional<std::string> key = ResultPredictor::key_of(goals->args.back());
        if (!key) {
            // A single goal without a key gives up the whole line. Nothing has been requested at
            // this point, so no partial result can appear.
            clear_predicted_result();
            return;
        }
        goals->keys.push_back(*key);
        goals->names.push_back(settings_of_goals[goal].preset_name);
    }
    // One empty prediction for each goal, which the text shows as "...". It has to precede the
    // first show(), which goes by the length of this list.
    goals->predictions.resize(goals->args.size());
    // Captures by value, because copies of it live on in the chain's callbacks. The label is
    // looked up by name at each call and skipped when it is not there.
    const auto show = [this, before](const Goals& state) {
        const SeveralGoalsText text =
            several_goals_text(before, state.predictions, state.args, state.names);
        predicted_result_var_.set(text.shown);
        if (auto* line = root_->findChild<QLabel*>(QStringLiteral("predicted_result_label"))) {
            line->setAccessibleName(text.detail);
        }
    };
    show(*goals);
    // The state owns this function, so a shared pointer in here would form a cycle and the state
    // would never be freed. The strong reference is in the callback given to the predictor: once
    // that is dropped, the state goes with it.
    goals->next = [this, show, chain = std::weak_ptr<Goals>(goals)](std::size_t goal) {
        const std::shared_ptr<Goals> state = chain.lock();
        if (!state) {
            return;
        }
        result_predictor_->request(state->args[goal], state->keys[goal],
                                   [show, state, goal](const Prediction& prediction) {
                                       // Stored before show(), which draws from the state. With
                                       // three goals the sizes go from "..., ..., ..." to "212.00
                                       // KB, ..., ..." and so on.
                                       state->predictions[goal] = prediction;
                                       show(*state);
                                       // The next goal is requested only once this one has
                                       // answered, whatever the answer was. With three goals the
                                       // chain runs 0, 1, 2 and ends there, since 3 is not below
                                       // 3.
                                       if (goal + 1 < state->args.size()) {
                                           state->next(goal + 1);
                                       }
                                   });
    };
    goals->next(0);
}

// Cancels as well as empties, since an answer still on its way would otherwise fill the line
// again.
void QuorvelApp::clear_predicted_result() {
    result_predictor_->cancel();
    predicted_result_var_.set(QString());
}

}  // namespace quorvel::ui
