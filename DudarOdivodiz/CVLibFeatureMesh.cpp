#include "CVLib.h"
