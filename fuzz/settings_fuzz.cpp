// libFuzzer target for the settings reader: any bytes give starting values, within bounded
// time and memory, and what the program starts with can always be saved and reads back the
// same (the image list as the list takes its entries: texts only).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "settings/store.h"

namespace {

using quorvel::settings::PanelValues;
using quorvel::settings::StartingValues;

StartingValues start_from(std::string_view bytes) {
    return quorvel::settings::read_starting_values(quorvel::settings::parse_settings(bytes),
                                                   "/home/fuzz/Quorvel Output");
}

std::vector<std::filesystem::path> listed_paths(const nlohmann::ordered_json& stored) {
    std::vector<std::filesystem::path> paths;
    if (!stored.is_array()) {
        return paths;
    }
    for (const nlohmann::ordered_json& entry : stored) {
        if (entry.is_string()) {
            paths.push_back(quorvel::base::path_from_utf8(entry.get<std::string>()));
        }
    }
    return paths;
}

std::vector<std::string> panel_texts(const PanelValues& v) {
    std::vector<std::string> texts = {
        v.preset,         v.output_format,      v.max_width,     v.quality,
        v.target_size,    v.custom_target_kb,   v.output_folder, v.filename_prefix,
        v.watermark_text, v.watermark_position, v.watermark_size};
    texts.insert(texts.end(), v.recent_prefixes.begin(), v.recent_prefixes.end());
    texts.push_back("|");
    texts.insert(texts.end(), v.recent_watermarks.begin(), v.recent_watermarks.end());
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StartingValues start =
        start_from(std::string_view(reinterpret_cast<const char*>(data), size));

    quorvel::settings::StoredSettings stored;
    static_cast<PanelValues&>(stored) = start;
    stored.selected_files = listed_paths(start.selected_files);
    stored.window_geometry = start.window_geometry.value_or("");
    const std::optional<std::string> text = quorvel::settings::format_settings_text(
        quorvel::settings::settings_object(stored), quorvel::base::OsKind::Other);
    if (!text) {
        std::abort();  // a save would fail
    }

    const StartingValues again = start_from(*text);
    if (panel_texts(again) != panel_texts(start) ||
        listed_paths(again.selected_files) != stored.selected_files ||
        again.window_geometry.value_or("") != stored.window_geometry) {
        std::abort();  // a value changed on its way through the file
    }
    return 0;
}
