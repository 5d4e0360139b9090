#pragma once

#include <string_view>

namespace quarvel::viewer {

// Whether a name can stand for a file inside a project folder or archive wherever it is unpacked: not
// empty, relative (no leading '/', no drive letter), with no ".." component, no backslash (a
// separator elsewhere) and no NUL byte.
bool isSafeEntryName(std::string_view name);

}  // namespace quarvel::viewer
