// The domain-number lookup: a domain's designation is its letter, "A" to
// "R" (either case), or its number, "0" to "17".
#pragma once

// 0 with `domain` set to the domain's number; PASSED_WRONG_PARAM for a null
// or unknown designation (then `domain` is untouched).
int DomainID(const char* designation, int& domain);
