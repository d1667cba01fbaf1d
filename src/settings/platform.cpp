#include "settings/platform.h"
