#include "DrawingRoutines.h"
