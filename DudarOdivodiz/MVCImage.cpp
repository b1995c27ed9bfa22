#include "MVCImage.h"
