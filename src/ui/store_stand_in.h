/*
 * Declares the two ways between the settings file and the window: load_settings returns the file
 * as JSON, from which starting_values fills the first texts, and save_settings takes a
 * StoredSettings back. Entries such as quality and max_width are plain text in both structs, so
 * they have to be parsed before any calculation. A choice meant to last from one start to the next
 * needs a field in both.
 */
#pragma once

// The window's view of the settings file until the settings store provides it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/platform.h"

namespace quorvel::ui::store {

std::filesystem::path home_folder(OsKind os);
std::filesystem::path settings_folder(OsKind os);
std::filesystem::path settings_file(OsKind os);

nlohmann::ordered_json load_settings(const std::filesystem::path& file);

// status_text has no counterpart in StoredSettings, so it is not handed back for saving.
struct StartingValues {
    std::string preset;
    std::string output_format;
    std::string max_width;
    std::string quality;
    std::string target_size;
    std::string custom_target_kb;
    std::string output_folder;
    std::string filename_prefix;
    std::string watermark_text;
    std::string watermark_position;
    std::string watermark_size;
    std::vector<std::string> recent_prefixes;
    std::vector<std::string> recent_watermarks;
    std::string status_text;
};

StartingValues starting_values(const nlohmann::ordered_json& stored,
                               const std::filesystem::path& default_output_folder);

std::vector<std::string> clean_recent_text_values(const nlohmann::ordered_json& stored,
                                                  std::size_t max_length);
// Cannot change the list it is given, so the caller has to keep the returned one.
std::vector<std::string> add_recent_text_value(std::string_view value,
                                               const std::vector<std::string>& values,
                                               std::size_t max_length);

struct StoredSettings {
    std::string preset;
    std::string output_format;
    std::string max_width;
    std::string quality;
    std::string target_size;
    std::string custom_target_kb;
    std::string output_folder;
    std::string filename_prefix;
    std::string watermark_text;
    std::string watermark_position;
    std::string watermark_size;
    std::vector<std::string> recent_prefixes;
    std::vector<std::string> recent_watermarks;
    std::vector<std::string> selected_files;
    // Is 0 by default even when selected_files is empty, so compare it with the list's size before
    // using it as an index.
    std::int64_t selected_index = 0;
    std::string window_geometry;
};

// Writes the whole file atomically; failures are silent.
void save_settings(const StoredSettings& settings, OsKind os);

}  // namespace quorvel::ui::store
