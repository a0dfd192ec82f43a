// Every Japanese text that a box can show has its English meaning in the
// table, so that a reader who reads no Japanese is never left with a box in
// Japanese alone. The texts are read from the sources themselves: a message
// added without its meaning fails here.
#include <gtest/gtest.h>

#include <dirent.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run.h"
#include "system/Messages.h"

namespace {

// The string literals of a source file that hold a Japanese character, with
// their escapes for a line end made real.
std::vector<std::string> japaneseLiterals(const std::string& text) {
    std::vector<std::string> found;
    const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
        std::string value = (*it)[1];
        // UTF-8 of U+3000 and above starts with a byte of 0xE3 or more.
        bool japanese = false;
        for (unsigned char c : value) japanese = japanese || c >= 0xE3;
        if (!japanese) continue;
        for (size_t at = value.find("\\n"); at != std::string::npos; at = value.find("\\n", at)) {
            value.replace(at, 2, "\n");
        }
        found.push_back(value);
    }
    return found;
}

TEST(MessagesTest, EveryBoxTextHasItsMeaning) {
    // Trace lines that are no box text.
    const std::vector<std::string> traceOnly = {"キャンセルしました。\n", "上書きします。\n"};
    size_t checked = 0;
    for (const char* folder : {"app", "cipher", "crypto", "system"}) {
        const std::string path = std::string(CIPHER_SOURCE_DIR) + "/src/" + folder;
        for (const std::string& name : listDir(path)) {
            // The table of words holds the Japanese of the lines for a
            // reader of Japanese: no box text.
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cpp") != 0 || name == "Messages.cpp" ||
                name == "Words.cpp") {
                continue;
            }
            for (const std::string& text : japaneseLiterals(readFile(path + "/" + name))) {
                bool trace = false;
                for (const std::string& line : traceOnly) trace = trace || text == line;
                if (trace) continue;
                EXPECT_NE(messageMeaning(text.c_str()), nullptr) << name << ": " << text;
                ++checked;
            }
        }
    }
    // The scan found the messages at all.
    EXPECT_GT(checked, 20u);
}

}  // namespace
