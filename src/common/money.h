#pragma once
// Money is a double of US dollars. Rounding is to the nearest decimal of the exact binary value,
// ties to even: 2.675 (stored as 2.67499999...) rounds to 2.67, 0.125 to 0.12, 2.5 to 2.
namespace tillhaven {

double round_to(double value, int decimals = 2);

}  // namespace tillhaven
