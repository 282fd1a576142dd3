// Source locations for log lines and exceptions: TAVRIN_FILE is the source file name without
// its folders, TAVRIN_FUNCTION the qualified function name without return type and
// parameters ("CWorkerThread::Start", "TAVRIN_Initialize"). Both are views of static texts.
#pragma once

#include <string_view>

namespace plat {

constexpr std::string_view FileBaseName(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// "void CFoo::Bar(int) const" -> "CFoo::Bar"; "CFoo::CFoo()" -> "CFoo::CFoo";
// "std::vector<int> ns::F<T>(x) [with T = int]" -> "ns::F<T>".
constexpr std::string_view ShortFunctionName(std::string_view pretty) {
    // The parameter list opens at the first "(" outside template brackets.
    int depth = 0;
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            if (depth > 0)
                --depth;
        } else if (c == '(' && depth == 0) {
            // "operator()" keeps its own parentheses.
            if (i >= 8 && pretty.substr(i - 8, 8) == "operator" && i + 1 < pretty.size() &&
                pretty[i + 1] == ')') {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos)
        return pretty;
    // The name starts after the last blank outside template brackets before it.
    size_t start = 0;
    depth = 0;
    for (size_t i = open; i-- > 0;) {
        const char c = pretty[i];
        if (c == '>') {
            ++depth;
        } else if (c == '<') {
            if (depth > 0)
                --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    std::string_view name = pretty.substr(start, open - start);
    while (!name.empty() && (name.front() == '*' || name.front() == '&'))
        name.remove_prefix(1);
    // Functions of anonymous namespaces are named without it.
    constexpr std::string_view kAnonymous = "{anonymous}::";
    if (name.substr(0, kAnonymous.size()) == kAnonymous)
        name.remove_prefix(kAnonymous.size());
    return name;
}

}  // namespace plat

#define TAVRIN_FILE (::plat::FileBaseName(__FILE__))
#define TAVRIN_FUNCTION (::plat::ShortFunctionName(__PRETTY_FUNCTION__))
