#include "TrianglePP.h"
