#include "core/decision/byb.h"
