#include "core/funds/sinking_funds.h"
