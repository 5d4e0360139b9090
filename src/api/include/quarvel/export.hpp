#pragma once

// Symbols marked QUARVEL_API are the only ones libquarvel exports; everything else is hidden.
#if defined(_WIN32)
#define QUARVEL_API
#else
#define QUARVEL_API __attribute__((visibility("default")))
#endif
