#pragma once

#include <memory>
#include <span>
#include <vector>

namespace quarvel::ir {

// A read-only view over an owned exporter list (render or semantic), for walking it by reference.
template <class Exporter>
std::span<const std::unique_ptr<Exporter>> exporterSpan(const std::vector<std::unique_ptr<Exporter>>& list) noexcept {
    return {list.data(), list.size()};
}

}  // namespace quarvel::ir
