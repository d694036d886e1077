// A printf-style formatter over typed arguments. It accepts the conversions
// the catalogue and the literal formats use (positional "%1$x" and plain
// "%d"), and never reads an argument that was not passed: a missing or
// unsuitable argument prints "<?>".
#include <cstdio>
#include <string>

#include "MsgLib.h"

namespace {

// One conversion taken apart. The pieces stay text so that conversionFormat can put them back
// together, while the length modifier is reduced to `wide`.
struct Conversion {
    std::string flags;
    std::string width;
    std::string precision;   // with its leading '.'
    bool wide = false;       // an l, ll, j, z or t length modifier
    char conv = 0;
};

// fmt must agree with the type of value, as nothing checks it here. snprintf returns the full
// length even when it cuts the output, so a 600-character result is returned as its first 511.
std::string render(const char* fmt, auto value) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, value);
    if (n < 0) return "<?>";
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The snprintf format of one conversion with the given length and letter.
std::string conversionFormat(const Conversion& c, const char* tail) {
    // Flags "-", width "8" and tail "lld" give "%-8lld"; the length comes from the tail, to match
    // the type the caller passes.
    std::string f;
    f.reserve(16);
    f.push_back('%');
    f.append(c.flags);
    f.append(c.width);
    f.append(c.precision);
    f.append(tail);
    return f;
}

std::string formatOne(const Conversion& c, const MsgArg* a) {
    if (!a) return "<?>";
    const char conv[2] = {c.conv, '\0'};
    switch (c.conv) {
    case 'd':
    case 'i': {
        long long v;
        if (a->kind == MsgArg::SIGNED) v = a->i;
        else if (a->kind == MsgArg::UNSIGNED) v = static_cast<long long>(a->u);
        else return "<?>";
        // Without a length modifier the value is cut to int size, so 4294967297 prints as 1 under
        // "%d" and in full under "%ld".
        if (!c.wide) v = static_cast<int>(v);
        return render(conversionFormat(c, "lld").c_str(), v);
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        unsigned long long v;
        if (a->kind == MsgArg::SIGNED) v = static_cast<unsigned long long>(a->i);
        else if (a->kind == MsgArg::UNSIGNED) v = a->u;
        else return "<?>";
        // Keeps a negative int at its own width: -1 under "%x" gives ffffffff, not sixteen digits.
        if (!c.wide) v = static_cast<unsigned>(v);
        return render(conversionFormat(c, (std::string("ll") + c.conv).c_str()).c_str(), v);
    }
    case 'c': {
        if (a->kind != MsgArg::SIGNED && a->kind != MsgArg::UNSIGNED) return "<?>";
        int v = a->kind == MsgArg::SIGNED ? static_cast<int>(a->i) : static_cast<int>(a->u);
        return render(conversionFormat(c, "c").c_str(), static_cast<unsigned char>(v));
    }
    case 's':
        if (a->kind != MsgArg::TEXT) return "<?>";
        return render(conversionFormat(c, "s").c_str(), a->s.c_str());
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        double v;
        if (a->kind == MsgArg::REAL) v = a->d;
        else if (a->kind == MsgArg::SIGNED) v = static_cast<double>(a->i);
        else if (a->kind == MsgArg::UNSIGNED) v = static_cast<double>(a->u);
        else return "<?>";
        // The argument is a double, so an "L" in the format is dropped and only the letter is
        // passed on.
        return render(conversionFormat(c, conv).c_str(), v);
    }
    case 'p':
        if (a->kind != MsgArg::UNSIGNED) return "<?>";
        return render("0x%llx", a->u);
    // "%n" and the "*" of a run-time width end here and never reach snprintf.
    default:
        return "<?>";
    }
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

std::string msgFormat(std::string_view f, const std::vector<MsgArg>& args) {
    std::string out;
    size_t next = 0;   // the next argument for plain conversions
    size_t i = 0;
    while (i < f.size()) {
        char ch = f[i++];
        if (ch != '%') {
            out += ch;
            continue;
        }
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        const size_t start = i - 1;
        // An optional argument position "N$".
        size_t j = i;
        size_t pos = 0;
        while (j < f.size() && isDigit(f[j]) && pos < 1000) pos = pos * 10 + static_cast<size_t>(f[j++] - '0');
        bool positional = false;
        // Digits after '%' may be a position or a width, so i moves past them only when '$'
        // follows: "%2$s" takes args[1], while the 12 of "%12d" is read again as the width.
        if (j < f.size() && j > i && f[j] == '$' && pos > 0) {
            positional = true;
            i = j + 1;
        }
        // Width and precision take at most three digits each, which bounds the format. A fourth is
        // taken as the conversion letter, so "%1234d" prints "<?>d".
        Conversion c;
        while (i < f.size() && std::string_view("-+ #0'").find(f[i]) != std::string_view::npos) c.flags += f[i++];
        while (i < f.size() && isDigit(f[i]) && c.width.size() < 3) c.width += f[i++];
        if (i < f.size() && f[i] == '.') {
            c.precision.push_back('.');
            ++i;
            while (i < f.size() && isDigit(f[i]) && c.precision.size() < 4) c.precision += f[i++];
        }
        while (i < f.size() && std::string_view("hlLqjzt").find(f[i]) != std::string_view::npos) {
            // "h" is skipped without effect, so "%hd" prints like "%d".
            if (f[i] != 'h') c.wide = true;
            ++i;
        }
        if (i >= f.size()) {   // a conversion cut short: print it as it stands
            out.append(f.substr(start));
            break;
        }
        c.conv = f[i++];
        // Positional conversions leave the counter alone: "%2$s %s" prints args[1] and then
        // args[0]. A plain conversion uses up its argument even when it prints "<?>".
        const size_t index = positional ? pos - 1 : next++;
        out += formatOne(c, index < args.size() ? &args[index] : nullptr);
    }
    return out;
}
