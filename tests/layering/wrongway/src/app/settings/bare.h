#pragma once

// Never built: an include that does not name its folder hides its layer.
#include "dictationstate.h"
