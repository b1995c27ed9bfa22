#include "OffscreenBuffer.h"
