// The table of words: every word in both languages with the same
// placeholders, their filling and cutting, the system's texts that the
// Japanese replaces, the columns of wide characters, and the progress line
// in Japanese on a narrow terminal (a pseudo-terminal as standard error).
#include <gtest/gtest.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>

#include "cphr.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/Line.h"
#include "system/Progress.h"
#include "system/System.h"
#include "system/Words.h"

namespace {

// The placeholders of a text ({name}), or "!" for a brace that opens no
// well-formed one (a name of letters only).
std::multiset<std::string> placeholders(const std::string& text) {
    std::multiset<std::string> found;
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        const size_t close = text.find('}', at);
        std::string name = close == std::string::npos ? "!" : text.substr(at + 1, close - at - 1);
        for (char c : name) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) name = "!";
        }
        found.insert(name.empty() ? "!" : name);
    }
    return found;
}

// Every placeholder's name once: a Japanese text may name one more or less
// often than the English (the name twice in one, once in the other), never
// another one.
std::set<std::string> names(const std::string& text) {
    const std::multiset<std::string> all = placeholders(text);
    return std::set<std::string>(all.begin(), all.end());
}

// Whether the bytes are well-formed UTF-8.
bool wellFormed(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t more = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 9;
        if (more == 9 || i + more >= text.size()) return false;
        for (size_t k = 1; k <= more; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

TEST(WordsTest, EveryWordInBothLanguagesWithTheSamePlaceholders) {
    for (int i = 0; i < WORD_COUNT; ++i) {
        const Word word = static_cast<Word>(i);
        const std::string english = wordIn(word, LANGUAGE_ENGLISH);
        const std::string japanese = wordIn(word, LANGUAGE_JAPANESE);
        SCOPED_TRACE(english);
        EXPECT_FALSE(english.empty()) << "word " << i;
        EXPECT_FALSE(japanese.empty()) << "word " << i;
        EXPECT_TRUE(wellFormed(japanese)) << "word " << i;
        EXPECT_EQ(placeholders(english).count("!"), 0u) << "word " << i;
        EXPECT_EQ(names(english), names(japanese)) << "word " << i << ": " << japanese;
        // The same ends: a line of the one is a line of the other, a prompt
        // of the one ends in a space where the other's does.
        for (char end : {'\n', ' '}) {
            EXPECT_EQ(english.back() == end, japanese.back() == end) << "word " << i << ": " << japanese;
            EXPECT_EQ(english.front() == end, japanese.front() == end) << "word " << i << ": " << japanese;
        }
    }
}

// The English key of each system text is what Linux's C library says for its
// code, so that the lookup finds it; an unknown text stays as given.
TEST(WordsTest, SystemTextsInTheReadersLanguage) {
    const struct {
        int error;
        Word word;
    } codes[] = {{ENOENT, W_SYSTEM_ENOENT}, {EACCES, W_SYSTEM_EACCES},   {EPERM, W_SYSTEM_EPERM},
                 {EEXIST, W_SYSTEM_EEXIST}, {EISDIR, W_SYSTEM_EISDIR},   {ENOTDIR, W_SYSTEM_ENOTDIR},
                 {ENOSPC, W_SYSTEM_ENOSPC}, {EROFS, W_SYSTEM_EROFS},     {EIO, W_SYSTEM_EIO},
                 {ENAMETOOLONG, W_SYSTEM_ENAMETOOLONG},                  {ELOOP, W_SYSTEM_ELOOP},
                 {EBUSY, W_SYSTEM_EBUSY},   {EDQUOT, W_SYSTEM_EDQUOT},   {EFBIG, W_SYSTEM_EFBIG},
                 {EMFILE, W_SYSTEM_EMFILE}, {ENOMEM, W_SYSTEM_ENOMEM},   {EPIPE, W_SYSTEM_EPIPE},
                 {EXDEV, W_SYSTEM_EXDEV},   {ETXTBSY, W_SYSTEM_ETXTBSY}, {EINVAL, W_SYSTEM_EINVAL},
                 {EBADF, W_SYSTEM_EBADF},   {ENXIO, W_SYSTEM_ENXIO}};
    CallContext context;
    CallContext* previous = callEnter(&context);
    for (const auto& code : codes) {
        const char* system = platformErrorText(code.error);
        EXPECT_STREQ(system, wordIn(code.word, LANGUAGE_ENGLISH));
        sys().language = LANGUAGE_ENGLISH;
        EXPECT_STREQ(systemText(system), system);
        sys().language = LANGUAGE_JAPANESE;
        EXPECT_STREQ(systemText(system), wordIn(code.word, LANGUAGE_JAPANESE));
    }
    EXPECT_STREQ(systemText("Something new"), "Something new");
    callLeave(&context, previous);
}

// The library speaks English to its caller whatever the locale and
// CIPHER_LANG: only the program chooses a language.
TEST(WordsTest, TheLibraryKeepsEnglish) {
    setenv("CIPHER_LANG", "ja", 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    const std::string passphrase = "pw";
    cphr_secret secret = {};
    secret.passphrase = passphrase.data();
    secret.passphrase_len = passphrase.size();
    cphr_error error = {};
    const int code = cphr_verify_file("/nonexistent-words-test/missing.cphr", &secret, &error);
    unsetenv("CIPHER_LANG");
    unsetenv("LC_ALL");
    EXPECT_NE(code, 0);
    EXPECT_EQ(std::string(error.message).find("cannot read '/nonexistent-words-test/missing.cphr'"), 0u)
        << error.message;
}

TEST(WordsTest, FillingAndCutting) {
    CallContext context;
    CallContext* previous = callEnter(&context);
    char line[256];
    // The word order is each language's; a name given twice stands twice;
    // an unknown placeholder and a value of another word are left alone.
    sys().language = LANGUAGE_JAPANESE;
    wordsInto(line, sizeof line, W_MOVE_FAILED, {{"from", "a"}, {"to", "b"}, {"because", ": x"}, {"other", "?"}});
    EXPECT_STREQ(line, "'a' を 'b' に移動できません: x");
    wordsInto(line, sizeof line, W_REFUSED, {{"file", "日本.cphr"}});
    EXPECT_EQ(std::string(line).find("'日本.cphr' を復号できません"), 0u) << line;
    EXPECT_NE(std::string(line).find("'日本.cphr' はそのままです"), std::string::npos) << line;
    sys().language = LANGUAGE_ENGLISH;
    wordsInto(line, sizeof line, W_MOVE_FAILED, {{"from", "a"}, {"to", "b"}});
    EXPECT_STREQ(line, "cannot move 'a' to 'b'{because}");
    char* made = wordsFormat(W_SAME_FILE, {{"input", "x"}, {"output", std::string(300, 'y').c_str()}});
    EXPECT_EQ(std::string(made), "'x' and '" + std::string(300, 'y') + "' are the same file");
    free(made);
    // A text longer than its room is cut before the character it would split.
    sys().language = LANGUAGE_JAPANESE;
    for (size_t size = 1; size < 20; ++size) {
        char small[20];
        wordsInto(small, size, W_OUT_OF_MEMORY);
        const std::string cut = small;
        EXPECT_LT(cut.size(), size);
        EXPECT_TRUE(wellFormed(cut)) << size;
        EXPECT_EQ(std::string("メモリーが足りません").compare(0, cut.size(), cut), 0) << size;
    }
    callLeave(&context, previous);
}

TEST(WordsTest, ColumnsOfWideCharacters) {
    const struct {
        const char* text;
        int columns;
    } cases[] = {
        {"", 0},           {"abc", 3},         {"日本語", 6}, {"ｱｲｳ", 3},          // halfwidth katakana
        {"ＡＢ", 4},       {"한국어", 6},      {"é", 1},      {"e\xCC\x81", 1},   // combining acute
        {"\xF0\x9F\x98\x80", 2},                              {"\xFF" "a", 2},    // a stray byte counts one
        {"暗号化中 100%", 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textColumns(c.text, strlen(c.text)), c.columns) << c.text;
    }
    const std::string text = "暗号化中 a";
    EXPECT_EQ(textFitting(text.c_str(), text.size(), 0), 0u);
    EXPECT_EQ(textFitting(text.c_str(), text.size(), 1), 0u);
    EXPECT_EQ(textFitting(text.c_str(), text.size(), 3), 3u);
    EXPECT_EQ(textFitting(text.c_str(), text.size(), 8), 12u);
    EXPECT_EQ(textFitting(text.c_str(), text.size(), 100), text.size());
}

// What the progress line draws on a terminal of the width (a
// pseudo-terminal as standard error), in Japanese: the first pass of two of
// 4 MiB each, a quarter done.
std::string drawnProgress(unsigned short columns, const char* label) {
    int master = -1, slave = -1;
    struct winsize size = {};
    size.ws_col = columns;
    size.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "no pseudo-terminal";
    fflush(stderr);
    const int savedError = dup(2);
    dup2(slave, 2);
    CallContext context;
    CallContext* previous = callEnter(&context);
    sys().language = LANGUAGE_JAPANESE;
    progressSetUp(true);
    progressPlan(2, int64_t{8} << 20);
    progressBegin(label, int64_t{4} << 20);
    // A line is drawn a quarter second after the phase began, at the next
    // check of its bytes.
    platformSleepMs(300);
    progressAdd(int64_t{2} << 20);
    progressEnd();
    callLeave(&context, previous);
    fflush(stderr);
    dup2(savedError, 2);
    close(savedError);
    close(slave);
    std::string shown;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(got));
    close(master);
    return shown;
}

// The line in the table's words, and cut to the room in columns (one less
// than the terminal's) between two characters, a wide one taking two; the
// rest of the line erased, the cursor back at its start.
TEST(WordsTest, ProgressLineInColumns) {
    const std::string wide = "ああああああああああああああああ";  // 32 columns
    const struct {
        unsigned short columns;
        std::string label;
        std::string begins;
        int drawn;  // the columns of the line drawn
    } cases[] = {
        {80, wordIn(W_PROGRESS_ENCRYPTING, LANGUAGE_JAPANESE), "暗号化中 (パス 1/2)  25%  2.0 MiB/4.0 MiB  ", -1},
        {30, wide, "ああああああああああああああ", 28},
        {31, wide, "あああああああああああああああ", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string shown = drawnProgress(c.columns, c.label.c_str());
        const std::string erase = "\033[K";
        const size_t end = shown.find(erase);
        ASSERT_NE(end, std::string::npos) << shown;
        const std::string line = shown.substr(0, end);
        EXPECT_EQ(line.find(c.begins), 0u) << line;
        EXPECT_TRUE(wellFormed(line)) << line;
        if (c.drawn >= 0) {
            EXPECT_EQ(textColumns(line.c_str(), line.size()), c.drawn) << line;
        } else {
            EXPECT_NE(line.find("/s  残り "), std::string::npos) << line;
        }
        EXPECT_EQ(shown.compare(end, 4, erase + "\r"), 0) << shown;
    }
}

}  // namespace
