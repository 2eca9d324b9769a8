#include "core/ledger/categories.h"
