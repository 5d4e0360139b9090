/*
 * Judges shape parameters by kind and returns the first fault as message text, or an empty
 * optional when there is none. Small checks for sizes, radii and section order each return such an
 * optional; whyNoSolid picks those that fit the shape's kind and passes on the first that reports
 * something. No state is kept between calls.
 */
#include "tessellation/solid_parameters.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quarvel::tessellation {

namespace sem = ir::semantic;

namespace {

using Reason = std::optional<std::string>;
using Named = std::pair<const char*, double>;

// The first of the sizes that is negative.
Reason negative(std::initializer_list<Named> sizes) {
    for (const auto& [name, value] : sizes) {
        if (value < 0) return fmt::format("{} {} < 0", name, value);
    }
    return std::nullopt;
}

// An inner radius above the outer one, or an outer radius below zero; `where` follows the reason.
Reason radii(const char* inner, double rMin, const char* outer, double rMax, std::string_view where = {}) {
    // Tested before the comparison, so that rMin 0 with rMax -1 is reported as a negative outer
    // radius. Equal radii pass, and a negative inner radius alone gives no reason.
    if (rMax < 0) return fmt::format("{} {} < 0{}", outer, rMax, where);
    if (rMin > rMax) return fmt::format("{} {} > {} {}{}", inner, rMin, outer, rMax, where);
    return std::nullopt;
}

// The radii of all sections are checked before the order along z, so a bad radius in the last
// section is reported ahead of a turn between the first ones.
Reason sections(const std::vector<sem::ZSection>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto reason = radii("rMin", list[i].rMin, "rMax", list[i].rMax, fmt::format(" in section {}", i + 1))) {
            return reason;
        }
    }
    // Sections run one way along z (either way): one that turns back folds the surface over itself.
    int way = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        // 1 for up, -1 for down, 0 for equal z, which only changes the radii within one plane and
        // leaves `way` as it was. For z 0, 5, 5, 3 the steps are 1, 0, -1, and section 4 is
        // reported as turning back from section 3.
        const int step = (list[i].z > list[i - 1].z) - (list[i].z < list[i - 1].z);
        if (step == 0) continue;
        if (way != 0 && step != way) {
            return fmt::format("z {} in section {} turns back from z {} in section {}", list[i].z, i + 1, list[i - 1].z, i);
        }
        way = step;
    }
    return std::nullopt;
}

// The arguments are all evaluated before the call, so their order decides only which reason is
// reported.
Reason firstOf(std::initializer_list<Reason> reasons) {
    for (const Reason& reason : reasons) {
        if (reason) return reason;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> whyNoSolid(const sem::ShapeParams& shape) {
    return std::visit(
        [](const auto& p) -> Reason {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, sem::Box>) return negative({{"dx", p.dx}, {"dy", p.dy}, {"dz", p.dz}});
            if constexpr (std::is_same_v<T, sem::Trd>) {
                return negative({{"dx1", p.dx1}, {"dx2", p.dx2}, {"dy1", p.dy1}, {"dy2", p.dy2}, {"dz", p.dz}});
            }
            if constexpr (std::is_same_v<T, sem::Para>) return negative({{"dx", p.dx}, {"dy", p.dy}, {"dz", p.dz}});
            if constexpr (std::is_same_v<T, sem::Tube>) {
                return firstOf({negative({{"dz", p.dz}, {"phiDelta", p.phiDelta}}), radii("rMin", p.rMin, "rMax", p.rMax)});
            }
            if constexpr (std::is_same_v<T, sem::Cone>) {
                return firstOf({negative({{"dz", p.dz}, {"phiDelta", p.phiDelta}}),
                                radii("rMin1", p.rMin1, "rMax1", p.rMax1), radii("rMin2", p.rMin2, "rMax2", p.rMax2)});
            }
            if constexpr (std::is_same_v<T, sem::Pcon> || std::is_same_v<T, sem::Pgon>) {
                return firstOf({negative({{"phiDelta", p.phiDelta}}), sections(p.sections)});
            }
            if constexpr (std::is_same_v<T, sem::Torus>) {
                if (auto reason = firstOf({negative({{"rTor", p.rTor}, {"phiDelta", p.phiDelta}}), radii("rMin", p.rMin, "rMax", p.rMax)})) {
                    return reason;
                }
                // A tube swept around an axis it crosses passes through itself there.
                if (p.rTor < p.rMax) return fmt::format("rTor {} < rMax {}", p.rTor, p.rMax);
                // rTor equal to rMax passes: the tube then touches the axis without crossing it.
                return std::nullopt;
            }
            return std::nullopt;
        },
        shape);
}

}  // namespace quarvel::tessellation
