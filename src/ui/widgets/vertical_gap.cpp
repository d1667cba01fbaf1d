/*
 * A layout spacer that can shrink to floor_ but not grow past its natural height.
 */
#include "ui/widgets/vertical_gap.h"

#include <algorithm>

namespace quorvel::ui {

// A natural height of 40 gives a floor of 10, 3 gives 1, and 0 stays 0.
VerticalGap::VerticalGap(int natural)
    : QSpacerItem(0, natural, QSizePolicy::Minimum, QSizePolicy::Maximum),
      floor_(natural <= 1 ? natural : std::max(1, natural / 4)) {}

QSize VerticalGap::minimumSize() const {
    return {0, floor_};
}

QSpacerItem* vertical_gap(int natural) {
    return new VerticalGap(natural);
}

}  // namespace quorvel::ui
