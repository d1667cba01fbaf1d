#include <stdexcept>

#include "engine/target_size.h"

namespace quorvel::engine {}  // namespace quorvel::engine
