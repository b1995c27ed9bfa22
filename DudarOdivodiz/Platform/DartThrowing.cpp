#include "DartThrowing.h"
