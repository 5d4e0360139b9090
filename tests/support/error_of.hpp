#pragma once

// The message of the std::runtime_error a call throws, or "no error".

#include <stdexcept>
#include <string>

namespace quarvel::test {

inline std::string errorOf(auto&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace quarvel::test
