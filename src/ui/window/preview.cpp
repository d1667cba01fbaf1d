#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <QListWidget>

#include <glib.h>

#include "base/text.h"
#include "engine/decode.h"
#include "engine/watermark.h"
#include "settings/catalogue.h"
#include "ui/accessibility/accessibility.h"
#include "ui/preview/preview_canvas.h"
#include "ui/preview/preview_compose.h"
#include "ui/preview/preview_loader.h"
#include "ui/preview/processing_views.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/styles.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace {

// The composed picture leaves the engine here, as the one thing the canvas shows.
QImage to_qimage(const vips::VImage& picture) {
    // The cast gives one byte per band. The copy below counts four bytes a pixel, so the picture
    // must arrive with four bands in RGBA order.
    const vips::VImage rgba = picture.cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    void* data = rgba.write_to_memory(&size);
    QImage image(rgba.width(), rgba.height(), QImage::Format_RGBA8888);
    const std::size_t row_bytes = static_cast<std::size_t>(rgba.width()) * 4;
    for (int y = 0; y < rgba.height(); ++y) {
        // Rows are copied one at a time because the source is tightly packed while QImage decides
        // where its own scan lines start. At width 300 a row is 1200 bytes, so row 2 is read from
        // offset 2400.
        std::memcpy(image.scanLine(y), static_cast<const char*>(data) + y * row_bytes, row_bytes);
    }
    // libvips hands this buffer to the caller, to be released with g_free. The image already has
    // its own copy of the pixels.
    g_free(data);
    return image;
}

QString file_name_of(const std::filesystem::path& path) {
    return path_to_qstring(path.filename());
}

// Runs on the loader's thread: the composed picture, or the failure's own message.
template <typename Compose>
PreviewLoader::Outcome compose_outcome(Compose compose) {
    try {
        const auto outcome = [&] {
            return PreviewLoader::Outcome{to_qimage(compose()), QString()};
        };
        return engine::with_vips_failure_message(outcome);
    } catch (const std::exception& error) {
        return {QImage(), to_qstring(error.what())};
    }
}

// The framing of the chosen goal, on a square of the side that a batch would make: the typed
// width when it is valid, else the goal's own.
std::optional<PreviewFraming> preview_framing(const std::string& goal,
                                              const std::string& max_width_text) {
    const std::optional<settings::Framing> framing = settings::framing_of(goal);
    if (!framing) {
        return std::nullopt;
    }
    std::optional<std::int64_t> side = settings::read_whole_number(max_width_text);
    if (!side || *side < settings::MAX_WIDTH_MIN || *side > settings::MAX_WIDTH_MAX) {
        side = settings::read_whole_number(settings::find_preset(goal)->width);
    }
    return PreviewFraming{framing->fill_percent,
                          static_cast<int>(side.value_or(settings::DEFAULT_MAX_WIDTH))};
}

}  // namespace

void QuorvelApp::refresh_preview() {
    // During a batch the canvas belongs to the processing views, so a refresh must not replace
    // them.
    if (is_converting_) {
        return;
    }
    const std::vector<int> rows = selected_rows();
    if (!rows.empty()) {
        show_preview_for_index(rows.front());
    } else if (!selected_files_.empty()) {
        show_preview_for_index(0);
    } else {
        // A list cleared during a batch still shows the batch's last image otherwise.
        preview_name_var_.set(QStringLiteral("No image selected"));
        draw_empty_preview();
    }
}

void QuorvelApp::show_picture(const QImage& picture, const QString& description) {
    preview_photo_ = picture;
    preview_canvas_->show_picture(preview_photo_, description);
}

// The canvas keeps its drawing until the picture is ready.
void QuorvelApp::show_preview_for_index(int index) {
    if (index < 0 || index >= static_cast<int>(selected_files_.size())) {
        draw_empty_preview();
        return;
    }
    const std::filesystem::path path = selected_files_[static_cast<std::size_t>(index)];
    preview_name_var_.set(file_name_of(path));
    processing_view_wanted_ = 0;
    const bool square_mode = settings::is_square_mode(preset_var_.get_utf8());
    const std::optional<PreviewFraming> framing =
        preview_framing(preset_var_.get_utf8(), max_width_var_.get_utf8());
    // The preview draws what a batch would: the text as the watermark stage draws it.
    engine::WatermarkOptions watermark = watermark_choices();
    watermark.text = engine::watermark_text_to_draw(watermark.text);
    QString description =
        QStringLiteral("Preview of %1 with the goal %2").arg(file_name_of(path), preset_var_.get());
    if (!watermark.text.empty()) {
        description +=
            QStringLiteral(". Watermark: %1, %2, %3")
                .arg(to_qstring(watermark.text), to_qstring(settings::name_of(watermark.position)),
                     to_qstring(settings::name_of(watermark.size)));
    }
    update_predicted_result(index);
    preview_canvas_->set_busy(true);
    preview_loader_->request(
        [path, square_mode, watermark, framing](PreviewSource& source) {
            return compose_outcome([&] {
                return create_preview_image(source.load(path), square_mode, watermark, framing);
            });
        },
        [this, description](const PreviewLoader::Outcome& outcome) {
            if (outcome.picture.isNull()) {
                draw_preview_error(QStringLiteral("Preview unavailable\n") + outcome.error);
            } else {
                show_picture(outcome.picture, description);
            }
        });
}

void QuorvelApp::create_processing_views() {
    processing_views_ =
        std::make_unique<ProcessingViews>([](const std::filesystem::path& path, std::size_t index,
                                             std::size_t total, PreviewSource& source) {
            const std::string text = "Processing image " + std::to_string(index) + " of " +
                                     std::to_string(total) + "...";
            return compose_outcome([&] {
                return add_processing_overlay(create_plain_preview_image(source.load(path)), text);
            });
        });
    // Completes the case where show_processing_view found nothing ready: the turn is still wanted,
    // so the view is drawn on arrival. Views made ahead for other turns are left undrawn.
    processing_views_->on_made = [this](std::size_t index) {
        if (index == processing_view_wanted_) {
            show_processing_view(index);
        }
    };
}

// The view is drawn at once when it was made ahead; otherwise the canvas keeps its drawing
// until it is made.
void QuorvelApp::show_processing_preview(const std::filesystem::path& image_path, int index,
                                         int total) {
    // The batch counts from 1 and the list from 0, so image 3 selects row 2. An index outside the
    // list leaves the selection alone.
    const int row = index - 1;
    if (row >= 0 && row < static_cast<int>(selected_files_.size())) {
        select_single_row(row);
    }
    preview_name_var_.set(file_name_of(image_path));
    clear_predicted_result();
    // A normal preview still on its way would cover the view.
    preview_loader_->cancel();
    // Raising the turn to at least 1 keeps it apart from the 0 that means no view is awaited.
    const auto turn = static_cast<std::size_t>(std::max(index, 1));
    // Must be set before show_processing_view is called: if the view is not ready, this value is
    // what lets on_made recognise it later.
    processing_view_wanted_ = turn;
    processing_total_ = static_cast<std::size_t>(std::max(total, 1));
    processing_views_->set_turn(turn, processing_total_, image_path);
    preview_canvas_->set_busy(true);
    show_processing_view(turn);
}

void QuorvelApp::show_processing_view(std::size_t index) {
    const std::optional<PreviewLoader::Outcome> view = processing_views_->view(index);
    if (!view) {
        return;
    }
    // One picture a photo: a screen reader hears of the batch through the status line.
    const SilentChanges quiet;
    processing_view_wanted_ = 0;
    if (view->picture.isNull()) {
        draw_preview_error(QStringLiteral("Processing preview unavailable\n") + view->error);
    } else {
        show_picture(view->picture, QStringLiteral("Processing image %1 of %2... Please wait")
                                        .arg(index)
                                        .arg(processing_total_));
    }
}

// A drawing made here replaces whatever picture is still on its way.
void QuorvelApp::draw_empty_preview() {
    preview_loader_->cancel();
    clear_predicted_result();
    processing_view_wanted_ = 0;
    preview_photo_ = QImage();
    preview_canvas_->show_text(QStringLiteral("Add images first\nthen select one for preview"),
                               QColor(0x66, 0x66, 0x66), ui_font(11), 0);
}

void QuorvelApp::draw_preview_error(const QString& message) {
    // The predicted result is left standing, unlike in draw_empty_preview, since a file is still
    // selected. The awaited turn needs no reset, as the callers above have already set it to 0.
    preview_loader_->cancel();
    preview_photo_ = QImage();
    preview_canvas_->show_text(message, QColor(0x9b, 0x22, 0x26), ui_font(10), PREVIEW_WIDTH - 30);
}

}  // namespace quorvel::ui
