#pragma once
// Net worth snapshots: one row of figures per month.
