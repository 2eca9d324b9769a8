#pragma once
// Categories and what the ledger teaches about them.
