// The lines of a simulator's control reply, as the tests compare them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testtext {

using Lines = std::vector<std::string>;

// The non-empty lines of `text`, in order.
inline Lines lines(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

}  // namespace testtext
