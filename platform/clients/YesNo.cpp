// The operator's yes/no prompt.
#include "YesNo.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// One line of the standard input without its line end; false at the end of
// the input or on a read error. Carriage returns are dropped.
bool readLine(std::string& line) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF) return !line.empty() && !std::ferror(stdin);
        if (c == '\n') return true;
        if (c != '\r') line.push_back(static_cast<char>(c));
    }
}

std::string normalised(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return out;
}

}  // namespace

void yesNo(const char* prompt, bool& yes) {
    for (;;) {
        std::fputs(prompt != nullptr ? prompt : "", stdout);
        std::fputs("(yes/no)? ", stdout);
        std::fflush(stdout);
        std::string line;
        if (!readLine(line)) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            yes = false;
            return;
        }
        const std::string answer = normalised(line);
        if (answer == "y" || answer == "yes") {
            yes = true;
            return;
        }
        if (answer == "n" || answer == "no") {
            yes = false;
            return;
        }
    }
}
