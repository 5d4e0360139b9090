#pragma once

#include <string_view>

namespace quarvel::viewer {

// Whether a name can stand for a file inside a project folder or archive wherever it is unpacked, and
// be found again under the same name: relative (no leading '/', no drive letter), every component
// non-empty and neither "." nor ".." (so the name is its own normal form), no backslash (a separator
// elsewhere) and no NUL byte.
bool isSafeEntryName(std::string_view name);

}  // namespace quarvel::viewer
