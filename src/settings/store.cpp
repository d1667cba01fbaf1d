#include "settings/catalogue.h"
