// The string helpers, and the columns of text on a terminal.
#include "system/Line.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "system/MemAlloc.h"
#include "system/System.h"

// Copies the terminating zero as well, so the block is length + 1 bytes from memAlloc and, like
// any memAlloc block, is released with free.
char* strDup(const char* text) {
    size_t length = strlen(text);
    // length + 1 must fit the int32_t that memAlloc takes; a text of INT32_MAX bytes or more ends
    // the process with the same report memAlloc gives for a size it refuses.
    if (length >= INT32_MAX) fatalError("MemAlloc", 5, "memAlloc");
    char* copy = static_cast<char*>(memAlloc(static_cast<int32_t>(length + 1)));
    memcpy(copy, text, length + 1);
    return copy;
}

const char* findSlash(const char* text) {
    for (const char* p = text; *p != '\0';) {
        if (platformIsSeparator(*p)) return p;
        // A lead byte takes its second byte with it, so that byte never counts
        // (under Shift-JIS it may be 0x5C, the code of '\\').
        p += platformCharacterLength(p);
    }
    // Null when the text holds no separator as a character of its own, the empty text included.
    return nullptr;
}

static int foldAscii(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int mbs_stricmp(const char* first, const char* second) {
    // Set after a lead byte of the first text, so the byte that follows it is compared in both
    // texts as it stands, never folded; only the first text decides where double-byte characters
    // lie.
    bool afterLead = false;
    for (size_t i = 0;; ++i) {
        int a = static_cast<unsigned char>(first[i]);
        int b = static_cast<unsigned char>(second[i]);
        // Both ended together: equal. When only one has ended, its 0 differs from the other byte,
        // so the loop returns below and never reads past either end.
        if (a == 0 && b == 0) return 0;
        if (afterLead) {
            afterLead = false;
        } else if (platformIsLeadByte(static_cast<unsigned char>(a))) {
            afterLead = true;
        } else {
            a = foldAscii(a);
            b = foldAscii(b);
        }
        // Example: "ABC" against "abd" folds to equal 'a' and 'b', then 'c' (99) minus 'd' (100)
        // gives -1.
        if (a != b) return a - b;
    }
}

static int hexValue(int c) {
    c = foldAscii(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int parseCharCode(const char* text) {
    // text[1] is read only when text[0] is not the end, and text[2] only when text[1] is not, so a
    // short text is never read past its terminator.
    if (text[0] != '\0' && text[1] != '\0' && text[2] == '\0') {
        int high = hexValue(static_cast<unsigned char>(text[0]));
        int low = hexValue(static_cast<unsigned char>(text[1]));
        // Example: "4a" gives 4 * 16 + 10 = 74; "g1" fails the digit test and falls to the code of
        // 'g', 103.
        if (high >= 0 && low >= 0) return high * 16 + low;
    }
    return static_cast<unsigned char>(text[0]);
}

int32_t parseDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once value passes INT32_MAX + 1 further digits are dropped, so the int64_t never
        // overflows; INT32_MAX + 1 itself is kept so that "-2147483648" negates to exactly
        // INT32_MIN. Example: "99999999999" stops at 9999999999 and clamps to INT32_MAX.
        if (value <= static_cast<int64_t>(INT32_MAX) + 1) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The code point at text (length bytes left), and its length in *size; a
// byte that begins no well-formed character is one of its own.
static uint32_t decode(const unsigned char* text, size_t length, size_t* size) {
    const unsigned char c = text[0];
    // The count of continuation bytes the lead byte asks for: 3 from 0xF0 to 0xF4, 1 from 0xC2 to
    // 0xDF, 2 for the other bytes from 0xE0 up, none for a continuation byte or 0xC0 and 0xC1.
    const size_t more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    // A character cut short by the end of the text (more + 1 bytes needed, fewer left) also falls
    // back to a single byte.
    if (c < 0x80 || more == 0 || more >= length) {
        *size = 1;
        return c;
    }
    // The lead byte keeps its low 6 - more bits (mask 0x1F, 0x0F or 0x07) and each continuation
    // byte adds 6 more. Example: E3 81 82 gives 0x03, then 0xC1, then 0x3042.
    uint32_t point = c & (0x3F >> more);
    for (size_t i = 1; i <= more; ++i) {
        // Only the continuation pattern 10xxxxxx is checked; a broken sequence gives back its lead
        // byte alone, and the next call starts at the byte after it.
        if ((text[i] & 0xC0) != 0x80) {
            *size = 1;
            return c;
        }
        point = point << 6 | (text[i] & 0x3F);
    }
    *size = more + 1;
    return point;
}

// The columns of one code point. The wide ranges are those of Unicode's East
// Asian Width W and F (Unicode 15); combining marks take none.
static int columnsOf(uint32_t c) {
    // A zero code point takes no column.
    if (c == 0) return 0;
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x3099 && c <= 0x309A) ||
        (c >= 0xFE00 && c <= 0xFE0F)) {
        return 0;
    }
    static const uint32_t wide[][2] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
        {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
        {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
        {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
        {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
        {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
        {0x2E80, 0x303E},   {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
        {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CD5}, {0x1B000, 0x1B2FB}, {0x1F004, 0x1F004},
        {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
        {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
    };
    // The ranges are tried in order; the first that holds the code point makes it 2 columns, and
    // none gives 1.
    for (const auto& range : wide) {
        if (c >= range[0] && c <= range[1]) return 2;
    }
    return 1;
}

int textColumns(const char* text, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int columns = 0;
    for (size_t i = 0; i < length;) {
        // Every step consumes at least one byte, so the loop ends; a stray byte decodes to its own
        // value and is counted like a code point.
        size_t size = 1;
        columns += columnsOf(decode(p + i, length - i, &size));
        i += size;
    }
    return columns;
}

size_t textFitting(const char* text, size_t length, int columns) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int used = 0;
    size_t i = 0;
    while (i < length) {
        size_t size = 1;
        const int width = columnsOf(decode(p + i, length - i, &size));
        // Stops before the first character that would pass the limit, so the result always ends on
        // a character boundary. Example: "あa" (3 bytes, then 1) with 2 columns takes あ, then 2 + 1
        // > 2 stops at 3 bytes. Zero-width characters still fit once the limit is reached.
        if (used + width > columns) break;
        used += width;
        i += size;
    }
    return i;
}
