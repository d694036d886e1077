// Domain designations: a letter A-R or a decimal number 0-17.
#include "DomainID.h"

#include <cctype>
#include <cstring>

#include "MsgIds.h"

// Letters and numbers name the same domains: "C", "c" and "2" all give 2. The output is written
// only on success.
int DomainID(const char* designation, int& domain) {
    if (designation == nullptr) return PASSED_WRONG_PARAM;
    const std::size_t len = std::strlen(designation);
    if (len == 1 && std::isalpha(static_cast<unsigned char>(designation[0]))) {
        const int letter = std::toupper(static_cast<unsigned char>(designation[0])) - 'A';
        // S to Z are letters but lie beyond domain 17.
        if (letter < 0 || letter > 17) return PASSED_WRONG_PARAM;
        domain = letter;
        return 0;
    }
    if (len == 0 || len > 2) return PASSED_WRONG_PARAM;
    int value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(designation[i]))) return PASSED_WRONG_PARAM;
        // For "17" the value goes from 1 to 1 * 10 + 7 = 17.
        value = value * 10 + (designation[i] - '0');
    }
    // "0" is accepted, while "00" and "07" are not.
    if (len == 2 && designation[0] == '0') return PASSED_WRONG_PARAM;  // one spelling per domain
    if (value > 17) return PASSED_WRONG_PARAM;
    domain = value;
    return 0;
}
