// The table of the proxies' plain door methods (values, then the result),
// shared by the wire tests against a scripted daemon and the end-to-end
// tests against the simulated one: each row names the object and method id
// the call must reach, the request it must send and the outputs it must
// leave for the reply values given.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ScriptedNokd.h"

namespace proxytest {

// Every output starts as this value, so a test can tell an untouched output.
constexpr int S = 99;
template <class T>
T s() {
    return static_cast<T>(S);
}
template <class T>
T e(int v) {
    return static_cast<T>(v);
}

// The outputs of a call as text, each value a number.
struct Outs {
    std::string text;
    void add(const std::string& t);
    template <class T>
    Outs& operator()(const T& v) {
        if constexpr (std::is_same_v<T, double>) {
            addDouble(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            add(v ? "true" : "false");
        } else {
            add(std::to_string(static_cast<long long>(v)));
        }
        return *this;
    }
    Outs& bytes(const void* p, std::size_t n);
    void addDouble(double v);
};

// What an untouched set of outputs prints: every token the sentinel.
std::string untouched(const std::string& expected);

struct Row {
    const char* name;
    unsigned object;
    unsigned method;
    const char* request;     // "t" stands for the calling thread's id
    std::vector<Val> reply;  // the reply values before the result
    std::function<int(Outs&)> call;
    const char* outs;        // the outputs after the call
};

// The plain methods of every class, one row each.
const std::vector<Row>& plainRows();

}  // namespace proxytest
