#pragma once

// The boundary of a Nef polyhedron's marked volumes, read facet by facet, for the tests that compare the
// kernel with CGAL's Nef polyhedra (they include the Nef headers themselves).

#include <CGAL/Nef_polyhedron_3.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace quarvel::tessellation::kernel::test {

// Calls f(loop, first) for each cycle of each facet between a marked and an unmarked volume, seen from
// the marked side: its corners in order, and whether it is the facet's first cycle (others are holes).
template <class Nef, class F>
void forEachBoundaryCycle(const Nef& nef, F f) {
    using Point = typename Nef::Point_3;
    for (auto facet = nef.halffacets_begin(); facet != nef.halffacets_end(); ++facet) {
        if (!facet->incident_volume()->mark() || facet->twin()->incident_volume()->mark()) continue;
        bool first = true;
        for (auto cycle = facet->facet_cycles_begin(); cycle != facet->facet_cycles_end(); ++cycle) {
            if (!cycle.is_shalfedge()) continue;
            const typename Nef::SHalfedge_const_handle start(cycle);
            typename Nef::SHalfedge_around_facet_const_circulator h(start), end(h);
            std::vector<Point> loop;
            CGAL_For_all(h, end) { loop.push_back(h->source()->source()->point()); }
            f(loop, first);
            first = false;
        }
    }
}

// The volume the marked volumes enclose: each facet's cycles fanned from a point of its plane.
template <class Nef>
double nefVolume(const Nef& nef) {
    using FT = typename Nef::Kernel::FT;
    FT sum = 0;
    typename Nef::Point_3 origin;
    std::size_t terms = 0;
    forEachBoundaryCycle(nef, [&](const std::vector<typename Nef::Point_3>& loop, bool first) {
        if (first) origin = loop.front();
        for (std::size_t i = 0; i < loop.size(); ++i) {
            sum += CGAL::determinant(origin - CGAL::ORIGIN, loop[i] - CGAL::ORIGIN, loop[(i + 1) % loop.size()] - CGAL::ORIGIN);
            // A lazy sum of a solid of 100,000 triangles is a chain of as many additions, whose release
            // recurses once per link and overflowed the stack: it is made exact now and then.
            if (++terms % 1024 == 0) sum = FT(CGAL::exact(sum));
        }
    });
    return std::abs(CGAL::to_double(sum)) / 6;
}

}  // namespace quarvel::tessellation::kernel::test
