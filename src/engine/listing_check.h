#pragma once

// The check of a framed output against the rules that its goal's marketplaces set for a
// listing's main photo, made on the output file's own content.

#include <string>
#include <vector>

#include "engine/framing.h"
#include "engine/output_file.h"
#include "engine/output_settings.h"

namespace quorvel::engine {

struct ListingCheckItem {
    std::string label;  // "Fill 88%", "Pure white border", "Size 2000 x 2000 px", ...
    bool passed = false;
    std::string result;  // "PASS", or a short plain reason
};

struct ListingCheck {
    std::vector<ListingCheckItem> items;  // fill, border, size, file size, watermark
    bool passed() const;
};

// Checks the encoded output of a goal that frames: the fill that framing measured against the
// goal's, whether the output's border ring is still pure white once decoded, its size against
// each marketplace's smallest longer side, its bytes against their caps, and a watermark on a
// photo whose marketplace does not allow one. Throws std::runtime_error when the encoding
// cannot be decoded.
ListingCheck check_listing(const FramingFacts& facts, const Encoding& encoding,
                           const OutputSettings& output);

// "Fill 88%: PASS. Pure white border: PASS. ..." for every item, or for the failed ones only.
std::string listing_check_text(const ListingCheck& check, bool failed_only = false);

}  // namespace quorvel::engine
