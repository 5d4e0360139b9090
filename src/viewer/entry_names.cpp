/*
 * Judges an entry name by its text alone, first as a whole and then one slash-separated part at a
 * time.
 */
#include "viewer/entry_names.hpp"

namespace quarvel::viewer {

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // The explicit length keeps the NUL in the searched set; a plain literal would end before it.
    if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
    const char first = name.front();
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (name.size() >= 2 && letter && name[1] == ':') return false;
    std::size_t start = 0;
    // Equality is let through so that "a/" yields a last, empty part and is refused.
    while (start <= name.size()) {
        const std::size_t end = name.find('/', start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace quarvel::viewer
