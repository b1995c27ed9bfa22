#include "R3Mesh.h"
