// A matcher for the interpreter's pattern language that counts its steps. It follows the language
// as the interpreter implements it (classes, sets, the four repetitions, anchors, captures and
// position captures, back-references, %b and %f), so scripts see the same results, positions and
// error messages; only a match that runs past the native work allowance ends differently, with the
// budget error.
//
// Everything here raises interpreter errors by long jump: no object with a destructor may live in
// these frames.

#include "lua/lua_pattern.hpp"

#include "lua/lua_resources.hpp"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace quarvel::config {
namespace {

constexpr char kEscape = '%';
constexpr char kSpecials[] = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
// Nested calls of the matcher (repetitions, captures) before "pattern too complex".
constexpr int kMaxMatchDepth = 200;
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;

struct Capture {
    const char* init;
    std::ptrdiff_t len;
};

// One match attempt over a subject. Subjects and patterns are the interpreter's strings, so a byte
// may be read one past their end: it is always the terminating zero.
struct Matcher {
    lua_State* L;
    const char* subject;
    const char* subjectEnd;
    const char* patternEnd;
    int depthLeft;
    int level;  // captures opened so far
    Capture capture[kMaxCaptures];
};

unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

void step(Matcher& m, std::uint64_t steps = 1) { chargeOrRaise(m.L, steps); }

Matcher newMatcher(lua_State* L, const char* subject, std::size_t subjectLength, const char* pattern,
                   std::size_t patternLength) {
    Matcher m;
    m.L = L;
    m.subject = subject;
    m.subjectEnd = subject + subjectLength;
    m.patternEnd = pattern + patternLength;
    m.depthLeft = kMaxMatchDepth;
    m.level = 0;
    return m;
}

void restart(Matcher& m) {
    m.level = 0;
    m.depthLeft = kMaxMatchDepth;
}

bool inClass(int c, int cl) {
    int result = 0;
    switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'g': result = std::isgraph(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = c == 0; break;  // kept by the interpreter though deprecated
    default: return cl == c;
    }
    // An upper-case class letter is the complement.
    return std::isupper(cl) ? result == 0 : result != 0;
}

// `p` is the "[" of a set and `last` its closing "]".
bool inSet(Matcher& m, int c, const char* p, const char* last) {
    step(m, textWork(static_cast<std::uint64_t>(last - p)));
    bool found = true;
    if (p[1] == '^') {
        found = false;
        ++p;
    }
    while (++p < last) {
        if (*p == kEscape) {
            ++p;
            if (inClass(c, byteAt(p))) return found;
        } else if (p[1] == '-' && p + 2 < last) {
            p += 2;
            if (byteAt(p - 2) <= c && c <= byteAt(p)) return found;
        } else if (byteAt(p) == c) {
            return found;
        }
    }
    return !found;
}

// Past the single-character class that starts at `p`.
const char* classEnd(Matcher& m, const char* p) {
    const char* start = p;
    switch (*p++) {
    case kEscape:
        if (p == m.patternEnd) luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') ++p;
        // The first byte is taken as it is, so "[]]" is a set of "]".
        do {
            if (p == m.patternEnd) luaL_error(m.L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < m.patternEnd) ++p;
        } while (*p != ']');
        step(m, static_cast<std::uint64_t>(p - start) / kBytesPerWorkStep);
        return p + 1;
    default:
        return p;
    }
}

bool singleMatch(Matcher& m, const char* s, const char* p, const char* ep) {
    if (s >= m.subjectEnd) return false;
    const int c = byteAt(s);
    switch (*p) {
    case '.': return true;
    case kEscape: return inClass(c, byteAt(p + 1));
    case '[': return inSet(m, c, p, ep - 1);
    default: return byteAt(p) == c;
    }
}

const char* match(Matcher& m, const char* s, const char* p);

const char* matchBalance(Matcher& m, const char* s, const char* p) {
    if (p >= m.patternEnd - 1) luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    const char open = p[0];
    const char close = p[1];
    int depth = 1;
    const char* start = s;
    const char* found = nullptr;
    while (++s < m.subjectEnd) {
        if (*s == close) {
            if (--depth == 0) {
                found = s + 1;
                break;
            }
        } else if (*s == open) {
            ++depth;
        }
    }
    step(m, textWork(static_cast<std::uint64_t>(s - start)));
    return found;
}

const char* maxExpand(Matcher& m, const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (singleMatch(m, s + i, p, ep)) {
        step(m);
        ++i;
    }
    // Try the rest of the pattern after the longest repetition, then shorter ones.
    for (; i >= 0; --i) {
        if (const char* result = match(m, s + i, ep + 1)) return result;
    }
    return nullptr;
}

const char* minExpand(Matcher& m, const char* s, const char* p, const char* ep) {
    while (true) {
        if (const char* result = match(m, s, ep + 1)) return result;
        if (!singleMatch(m, s, p, ep)) return nullptr;
        ++s;
    }
}

const char* startCapture(Matcher& m, const char* s, const char* p, std::ptrdiff_t what) {
    if (m.level >= kMaxCaptures) luaL_error(m.L, "too many captures");
    m.capture[m.level] = {s, what};
    ++m.level;
    const char* result = match(m, s, p);
    if (!result) --m.level;  // undo the capture
    return result;
}

int captureToClose(Matcher& m) {
    for (int level = m.level - 1; level >= 0; --level) {
        if (m.capture[level].len == kCaptureUnfinished) return level;
    }
    return luaL_error(m.L, "invalid pattern capture");
}

const char* endCapture(Matcher& m, const char* s, const char* p) {
    const int level = captureToClose(m);
    m.capture[level].len = s - m.capture[level].init;
    const char* result = match(m, s, p);
    if (!result) m.capture[level].len = kCaptureUnfinished;
    return result;
}

// The index of the capture a back-reference such as "%1" names.
int checkCapture(Matcher& m, int digit) {
    const int level = digit - '1';
    if (level < 0 || level >= m.level || m.capture[level].len == kCaptureUnfinished) {
        return luaL_error(m.L, "invalid capture index %%%d", level + 1);
    }
    return level;
}

const char* matchCapture(Matcher& m, const char* s, int digit) {
    const int level = checkCapture(m, digit);
    // A position capture has a negative length: as a size it exceeds every subject.
    const auto length = static_cast<std::size_t>(m.capture[level].len);
    if (static_cast<std::size_t>(m.subjectEnd - s) < length) return nullptr;
    step(m, textWork(length));
    return std::memcmp(m.capture[level].init, s, length) == 0 ? s + length : nullptr;
}

// The end of the match of pattern `p` at subject position `s`, or nothing.
const char* match(Matcher& m, const char* s, const char* p) {
    if (m.depthLeft-- == 0) luaL_error(m.L, "pattern too complex");
    // Tail positions loop instead of recursing.
    while (s != nullptr && p != m.patternEnd) {
        step(m);
        switch (*p) {
        case '(':
            s = p[1] == ')' ? startCapture(m, s, p + 2, kCapturePosition) : startCapture(m, s, p + 1, kCaptureUnfinished);
            p = m.patternEnd;
            continue;
        case ')':
            s = endCapture(m, s, p + 1);
            p = m.patternEnd;
            continue;
        case '$':
            if (p + 1 == m.patternEnd) {  // only as the last byte; elsewhere a plain "$"
                s = s == m.subjectEnd ? s : nullptr;
                p = m.patternEnd;
                continue;
            }
            break;
        case kEscape:
            if (p[1] == 'b') {
                s = matchBalance(m, s, p + 2);
                p += 4;
                continue;
            }
            if (p[1] == 'f') {
                p += 2;
                if (*p != '[') luaL_error(m.L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(m, p);
                const int previous = s == m.subject ? '\0' : byteAt(s - 1);
                const bool frontier = !inSet(m, previous, p, ep - 1) && inSet(m, byteAt(s), p, ep - 1);
                if (!frontier) s = nullptr;
                p = ep;
                continue;
            }
            if (std::isdigit(byteAt(p + 1))) {
                s = matchCapture(m, s, byteAt(p + 1));
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }

        // A single-character class with an optional repetition.
        const char* ep = classEnd(m, p);
        if (!singleMatch(m, s, p, ep)) {
            if (*ep == '*' || *ep == '?' || *ep == '-') {  // may match nothing
                p = ep + 1;
            } else {
                s = nullptr;
            }
            continue;
        }
        switch (*ep) {
        case '?':
            if (const char* result = match(m, s + 1, ep + 1)) {
                s = result;
                p = m.patternEnd;
            } else {
                p = ep + 1;
            }
            break;
        case '+':
            s = maxExpand(m, s + 1, p, ep);
            p = m.patternEnd;
            break;
        case '*':
            s = maxExpand(m, s, p, ep);
            p = m.patternEnd;
            break;
        case '-':
            s = minExpand(m, s, p, ep);
            p = m.patternEnd;
            break;
        default:
            ++s;
            p = ep;
            break;
        }
    }
    ++m.depthLeft;
    return s;
}

// Pushes capture `i`; without captures, capture 0 is the whole match from `s` to `e`.
void pushCapture(Matcher& m, int i, const char* s, const char* e) {
    if (i >= m.level) {
        if (i != 0) luaL_error(m.L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(m.L, s, static_cast<std::size_t>(e - s));
        return;
    }
    const Capture& capture = m.capture[i];
    if (capture.len == kCaptureUnfinished) luaL_error(m.L, "unfinished capture");
    if (capture.len == kCapturePosition) {
        lua_pushinteger(m.L, (capture.init - m.subject) + 1);
    } else {
        lua_pushlstring(m.L, capture.init, static_cast<std::size_t>(capture.len));
    }
}

// Pushes the captures, or the whole match when there are none and `s` is given.
int pushCaptures(Matcher& m, const char* s, const char* e) {
    const int count = m.level == 0 && s != nullptr ? 1 : m.level;
    luaL_checkstack(m.L, count, "too many captures");
    for (int i = 0; i < count; ++i) pushCapture(m, i, s, e);
    return count;
}

bool hasSpecials(lua_State* L, const char* p, std::size_t length) {
    chargeOrRaise(L, textWork(length));
    std::size_t done = 0;
    // Patterns may hold zero bytes: search each zero-terminated piece.
    do {
        if (std::strpbrk(p + done, kSpecials)) return true;
        done += std::strlen(p + done) + 1;
    } while (done <= length);
    return false;
}

// The first place of `needle` in `haystack`, counting the bytes compared.
const char* plainFind(lua_State* L, const char* haystack, std::size_t haystackLength, const char* needle,
                      std::size_t needleLength) {
    if (needleLength == 0) return haystack;
    if (needleLength > haystackLength) return nullptr;
    const std::size_t rest = needleLength - 1;  // after the first byte
    std::size_t starts = haystackLength - rest;  // places the needle could start
    while (starts > 0) {
        const auto* hit = static_cast<const char*>(std::memchr(haystack, *needle, starts));
        const std::size_t skipped = hit ? static_cast<std::size_t>(hit - haystack) + 1 : starts;
        chargeOrRaise(L, textWork(skipped) + (hit ? rest / kBytesPerWorkStep : 0));
        if (!hit) return nullptr;
        if (std::memcmp(hit + 1, needle + 1, rest) == 0) return hit;
        starts -= skipped;
        haystack = hit + 1;
    }
    return nullptr;
}

int findAux(lua_State* L, bool find) {
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    const char* s = luaL_checklstring(L, 1, &subjectLength);
    const char* p = luaL_checklstring(L, 2, &patternLength);
    const std::size_t init = startPosition(luaL_optinteger(L, 3, 1), subjectLength) - 1;
    if (init > subjectLength) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !hasSpecials(L, p, patternLength))) {
        if (const char* found = plainFind(L, s + init, subjectLength - init, p, patternLength)) {
            lua_pushinteger(L, (found - s) + 1);
            lua_pushinteger(L, (found - s) + static_cast<lua_Integer>(patternLength));
            return 2;
        }
    } else {
        const bool anchor = *p == '^';
        if (anchor) {
            ++p;
            --patternLength;
        }
        Matcher m = newMatcher(L, s, subjectLength, p, patternLength);
        const char* start = s + init;
        do {
            restart(m);
            if (const char* end = match(m, start, p)) {
                if (find) {
                    lua_pushinteger(L, (start - s) + 1);
                    lua_pushinteger(L, end - s);
                    return pushCaptures(m, nullptr, nullptr) + 2;
                }
                return pushCaptures(m, start, end);
            }
        } while (start++ < m.subjectEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

// gmatch's iterator. Upvalues: the subject, the pattern, where the next search starts and where
// the last match ended (-1 before the first), both as offsets.
int gmatchStep(lua_State* L) {
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &subjectLength);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &patternLength);
    const lua_Integer from = lua_tointeger(L, lua_upvalueindex(3));
    const lua_Integer lastMatch = lua_tointeger(L, lua_upvalueindex(4));
    Matcher m = newMatcher(L, s, subjectLength, p, patternLength);
    for (const char* start = s + from; start <= m.subjectEnd; ++start) {
        restart(m);
        const char* end = match(m, start, p);
        // An empty match where the last one ended does not count.
        if (end != nullptr && end - s != lastMatch) {
            lua_pushinteger(L, end - s);
            lua_copy(L, -1, lua_upvalueindex(4));
            lua_replace(L, lua_upvalueindex(3));
            return pushCaptures(m, start, end);
        }
    }
    return 0;
}

// Appends a string replacement, with "%0" to "%9" and "%%" expanded.
void addStringReplacement(Matcher& m, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = m.L;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    step(m, textWork(length));
    const char* escape = nullptr;
    while ((escape = static_cast<const char*>(std::memchr(text, kEscape, length))) != nullptr) {
        luaL_addlstring(b, text, static_cast<std::size_t>(escape - text));
        ++escape;  // the byte after "%"; the terminating zero when "%" ends the text
        if (*escape == kEscape) {
            luaL_addchar(b, *escape);
        } else if (*escape == '0') {
            luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        } else if (std::isdigit(byteAt(escape))) {
            pushCapture(m, *escape - '1', s, e);
            luaL_addvalue(b);  // a position capture as its decimal text
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
        }
        length -= static_cast<std::size_t>(escape + 1 - text);
        text = escape + 1;
    }
    luaL_addlstring(b, text, length);
}

// Appends the replacement of the match from `s` to `e`; true when it changed the text.
bool addReplacement(Matcher& m, luaL_Buffer* b, const char* s, const char* e, int replacementType) {
    lua_State* L = m.L;
    switch (replacementType) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int count = pushCaptures(m, s, e);
        lua_call(L, count, 1);
        break;
    }
    case LUA_TTABLE:
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:  // a string or a number
        addStringReplacement(m, b, s, e);
        return true;
    }
    if (!lua_toboolean(L, -1)) {  // nil or false: keep the original text
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1)) != 0;
    luaL_addvalue(b);
    return true;
}

}  // namespace

std::size_t startPosition(lua_Integer position, std::size_t length) {
    if (position > 0) return static_cast<std::size_t>(position);
    if (position == 0) return 1;
    if (position < -static_cast<lua_Integer>(length)) return 1;
    return length + static_cast<std::size_t>(position) + 1;
}

int countedFind(lua_State* L) {
    return findAux(L, true);
}

int countedMatch(lua_State* L) {
    return findAux(L, false);
}

int countedGmatch(lua_State* L) {
    std::size_t subjectLength = 0;
    luaL_checklstring(L, 1, &subjectLength);
    luaL_checkstring(L, 2);
    std::size_t init = startPosition(luaL_optinteger(L, 3, 1), subjectLength) - 1;
    if (init > subjectLength) init = subjectLength + 1;  // start after the end: no match
    lua_settop(L, 2);
    lua_pushinteger(L, static_cast<lua_Integer>(init));
    lua_pushinteger(L, -1);
    lua_pushcclosure(L, gmatchStep, 4);
    return 1;
}

int countedGsub(lua_State* L) {
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    const char* src = luaL_checklstring(L, 1, &subjectLength);
    const char* p = luaL_checklstring(L, 2, &patternLength);
    const char* lastMatch = nullptr;
    const int replacementType = lua_type(L, 3);
    const lua_Integer maxReplacements = luaL_optinteger(L, 4, static_cast<lua_Integer>(subjectLength) + 1);
    const bool anchor = *p == '^';
    luaL_argexpected(L,
                     replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                         replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                     3, "string/function/table");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        ++p;
        --patternLength;
    }
    Matcher m = newMatcher(L, src, subjectLength, p, patternLength);
    lua_Integer count = 0;
    bool changed = false;
    while (count < maxReplacements) {
        restart(m);
        const char* e = match(m, src, p);
        if (e != nullptr && e != lastMatch) {
            ++count;
            changed = addReplacement(m, &b, src, e, replacementType) || changed;
            src = lastMatch = e;
        } else if (src < m.subjectEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    if (!changed) {
        lua_pushvalue(L, 1);  // the subject itself
    } else {
        luaL_addlstring(&b, src, static_cast<std::size_t>(m.subjectEnd - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, count);
    return 2;
}

}  // namespace quarvel::config
