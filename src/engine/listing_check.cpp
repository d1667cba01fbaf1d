/*
 * Checks a finished listing photo against its framing goal and the rules of the chosen
 * marketplaces. check_listing decodes the encoded file and gathers one item per question, each
 * with a label, a verdict and a result text. Fill is taken from the facts of the framing step,
 * border and size from the decoded pixels, and file size and watermark from the encoding and the
 * settings. listing_check_text then turns the items into sentences, in the order in which they
 * were added.
 */
#include "engine/listing_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <vips/vips8>

#include "base/numbers.h"
#include "engine/decode.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

namespace {

constexpr std::string_view PASS = "PASS";

// "Amazon", "Amazon and Walmart", "Amazon, Walmart and Etsy".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += i + 1 == parts.size() ? " and " : ", ";
        }
        text += parts[i];
    }
    return text;
}

// Takes a share of 1 as 100%, so 0.853 becomes "85%".
std::string percent(double share) {
    return std::to_string(base::round_half_even(share * 100)) + "%";
}

ListingCheckItem fill_item(const FramingFacts& facts, int goal_percent) {
    ListingCheckItem item{"Fill " + percent(facts.fill), false, ""};
    const std::string goal = std::to_string(goal_percent) + "%";
    switch (facts.outcome) {
        case FramingOutcome::Framed:
            // Compares the unrounded share, while the label shows a rounded one: with a goal of
            // 85, a fill of 83.95% is labelled 84% and still fails, being 1.05 away. In the other
            // outcomes `passed` keeps its initial false, whatever the fill.
            item.passed = std::fabs(facts.fill * 100 - goal_percent) <= 1.0;
            item.result = item.passed ? std::string(PASS) : "the goal is " + goal;
            break;
        case FramingOutcome::TooFewPixels:
            item.result = "the photo has too few pixels to fill " + goal;
            break;
        case FramingOutcome::NoPlainBackground:
            item.result = "not trimmed, as the photo has no plain light background";
            break;
        case FramingOutcome::NoProduct:
            item.result = "not trimmed, as no product stands out from the background";
            break;
    }
    return item;
}

ListingCheckItem border_item(const FramingFacts& facts, const vips::VImage& decoded) {
    ListingCheckItem item{"Pure white border", false, ""};
    // The verdict comes from the decoded file alone. The fact from the framing step only chooses
    // the wording of a failure, telling a border that was white before encoding from one that
    // never was.
    item.passed =
        border_is_white(decoded, border_ring_width(std::max(decoded.width(), decoded.height())));
    if (item.passed) {
        item.result = PASS;
    } else {
        item.result = facts.border_white ? "not pure white once encoded" : "not pure white";
    }
    return item;
}

ListingCheckItem size_item(const vips::VImage& decoded,
                           std::span<const settings::Marketplace> marketplaces) {
    ListingCheckItem item{"Size " + std::to_string(decoded.width()) + " x " +
                              std::to_string(decoded.height()) + " px",
                          false, ""};
    // Only the longer side counts, so 1600 x 900 meets a minimum of 1600. Without marketplaces the
    // list stays empty and the item passes.
    const int longer = std::max(decoded.width(), decoded.height());
    std::vector<std::string> short_of;
    for (const settings::Marketplace marketplace : marketplaces) {
        const settings::MarketplaceRule& rule = settings::rule_of(marketplace);
        if (longer < rule.min_longest_side) {
            // Builds a phrase such as "NAME's 1600 px", with the rule's purpose after it if there
            // is one; joined then links the phrases after "below".
            std::string need(rule.name);
            need += "'s ";
            need += std::to_string(rule.min_longest_side);
            need += " px";
            if (!rule.purpose.empty()) {
                need += ' ';
                need += rule.purpose;
            }
            short_of.push_back(std::move(need));
        }
    }
    item.passed = short_of.empty();
    item.result = item.passed ? std::string(PASS) : "below " + joined(short_of);
    return item;
}

std::optional<ListingCheckItem> file_size_item(
    std::int64_t bytes, std::span<const settings::Marketplace> marketplaces) {
    bool capped = false;
    std::vector<std::string> over;
    for (const settings::Marketplace marketplace : marketplaces) {
        const settings::MarketplaceRule& rule = settings::rule_of(marketplace);
        // A marketplace without a limit neither fails the file nor makes the item appear: when
        // none has a limit, the check has no file size item at all.
        if (!rule.max_bytes) {
            continue;
        }
        capped = true;
        // The comparison is in exact bytes, and a file right at the limit passes. The shift by 20
        // is for the text only: 10485760 bytes read as 10 MB.
        if (bytes > *rule.max_bytes) {
            over.push_back(std::string(rule.name) + "'s " + std::to_string(*rule.max_bytes >> 20) +
                           " MB");
        }
    }
    if (!capped) {
        return std::nullopt;
    }
    ListingCheckItem item{"File size", over.empty(), ""};
    item.result = item.passed ? std::string(PASS) : "above " + joined(over);
    return item;
}

ListingCheckItem watermark_item(const OutputSettings& output,
                                std::span<const settings::Marketplace> marketplaces) {
    std::vector<std::string> forbidding;
    // Without a watermark text no rule is looked up, so the item passes even where watermarks are
    // forbidden.
    if (!output.watermark.text.empty()) {
        for (const settings::Marketplace marketplace : marketplaces) {
            const settings::MarketplaceRule& rule = settings::rule_of(marketplace);
            if (rule.forbids_watermark) {
                forbidding.emplace_back(rule.name);
            }
        }
    }
    ListingCheckItem item{"Watermark", forbidding.empty(), ""};
    if (item.passed) {
        item.result = PASS;
    } else {
        // The verb agrees with the number of names: one "does", several "do".
        item.result = joined(forbidding) + (forbidding.size() == 1 ? " does" : " do") +
                      " not allow one on the main image";
    }
    return item;
}

}  // namespace

bool ListingCheck::passed() const {
    // True for a check without items as well, since nothing in it failed.
    return std::all_of(items.begin(), items.end(),
                       [](const ListingCheckItem& item) { return item.passed; });
}

ListingCheck check_listing(const FramingFacts& facts, const Encoding& encoding,
                           const OutputSettings& output) {
    // Without framing the goal is 0 percent and the marketplace list is empty, so no marketplace
    // rule can fail an item.
    const settings::Framing framing = output.framing.value_or(settings::Framing{0, {}});
    // The decode and the items that read its pixels all run inside this call, because libvips' C++
    // functions report failure by throwing.
    return with_vips_failure_message([&] {
        // What a marketplace will see: the file's own pixels, after the encoder's rounding.
        const vips::VImage decoded =
            vips::VImage::new_from_buffer(encoding.data(), encoding.size(), "").copy_memory();
        ListingCheck check;
        check.items.push_back(fill_item(facts, framing.fill_percent));
        check.items.push_back(border_item(facts, decoded));
        check.items.push_back(size_item(decoded, framing.marketplaces));
        // The item is left out, not passed, when no marketplace limits the file size.
        if (std::optional<ListingCheckItem> bytes =
                file_size_item(static_cast<std::int64_t>(encoding.size()), framing.marketplaces)) {
            check.items.push_back(*std::move(bytes));
        }
        check.items.push_back(watermark_item(output, framing.marketplaces));
        return check;
    });
}

// Gives one sentence per item with a space between, as in "File size: PASS. Watermark: PASS." With
// `failed_only` the passed items are skipped, so a check that passed gives an empty string.
std::string listing_check_text(const ListingCheck& check, bool failed_only) {
    std::string text;
    for (const ListingCheckItem& item : check.items) {
        if (failed_only && item.passed) {
            continue;
        }
        // Testing the text rather than the item's position keeps a space from leading when the
        // first items were skipped.
        if (!text.empty()) {
            text += ' ';
        }
        text += item.label + ": " + item.result + ".";
    }
    return text;
}

}  // namespace quorvel::engine
