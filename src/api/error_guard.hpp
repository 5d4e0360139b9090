#pragma once

#include <quarvel/diagnostics.hpp>

#include <exception>
#include <string_view>
#include <utility>

namespace quarvel {

// Runs `work` at a reading or writing entry point: an Error passes unchanged, any other standard
// exception becomes Error `code` with the exception's text and `context`.
template <class Work>
decltype(auto) rethrowAsError(std::string_view code, std::string_view context, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(code, e.what(), context);
    }
}

}  // namespace quarvel
