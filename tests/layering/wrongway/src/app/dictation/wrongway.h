#pragma once

// Never built: the include-layer check must refuse this file, because the
// dictation pipeline reaches the desktop only through its own interfaces.
#include "desktop/systempasteservice.h"
