#include "core/funds/net_worth.h"
