// Reads a settings file as the program does at start-up and writes what it would save back
// right away; prints the start-up status line. Used by tools/compare_outputs.sh.
//
//   settings_roundtrip IN_FILE OUT_FILE

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include "settings/catalogue.h"
#include "settings/store.h"

int main(int argc, char** argv) {
    namespace settings = quorvel::settings;
    if (argc != 3) {
        std::cerr << "usage: settings_roundtrip IN_FILE OUT_FILE\n";
        return 2;
    }
    const std::filesystem::path default_folder = "/nonexistent/Quorvel Output";
    settings::StartingValues start =
        settings::read_starting_values(settings::load_settings(argv[1]), default_folder);

    settings::StoredSettings stored;
    static_cast<settings::PanelValues&>(stored) = start;
    if (start.selected_files.is_array()) {
        for (const auto& entry : start.selected_files) {
            if (entry.is_string()) {
                stored.selected_files.emplace_back(entry.get<std::string>());
            }
        }
    }
    stored.selected_index = settings::clamp_int_value(start.selected_index, 0, 0,
                                                      std::numeric_limits<std::int64_t>::max());
    stored.window_geometry = start.window_geometry.value_or("");
    stored.last_image_folder = start.last_image_folder;
    std::cout << start.status_text << "\n"
              << (settings::save_settings(stored, argv[2]) ? "saved" : "not saved") << "\n";
    return 0;
}
