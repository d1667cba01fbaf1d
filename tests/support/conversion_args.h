#pragma once

// The arguments of one conversion as tests write them: what a test does not name is as a
// batch of the standard goal would have it.

#include <filesystem>
#include <string>

#include "engine/pipeline.h"
#include "settings/catalogue.h"

namespace quorvel::testing {

// Starts from a JPG of at most 1600 pixels wide at quality 90, written into no folder under the
// input's stem; each call changes one value.
class ArgsBuilder {
  public:
    explicit ArgsBuilder(const std::filesystem::path& input);

    ArgsBuilder& into(const std::filesystem::path& folder);
    ArgsBuilder& format(settings::OutputFormat format);
    ArgsBuilder& max_width(int max_width);
    ArgsBuilder& square(bool square_mode = true);
    ArgsBuilder& stem(std::string stem);

    engine::ConversionArgs build() const { return args_; }
    operator engine::ConversionArgs() const {
        return args_;
    }  // NOLINT(google-explicit-constructor)

  private:
    engine::ConversionArgs args_;
};

inline ArgsBuilder args_for(const std::filesystem::path& input) {
    return ArgsBuilder(input);
}

}  // namespace quorvel::testing
