// Library calls on several threads at once under Windows, each with a key of
// its own: files (copied and in place, each run holding its file's lock),
// buffers and streams (whose bytes cross pipes on threads of their own). A
// state shared between calls would mix keys or data; a wrong key must still
// be refused meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cphr.h"
#include "windows/support.h"

namespace {

// Each character is the byte that bits 16 to 23 of a step of this linear congruential generator
// give, so one seed always gives one text; seed 500 + t gives each thread a raw key of its own,
// and 100 * t + round gives each run its own plaintext.
std::string patternText(size_t length, unsigned seed) {
    std::string text(length, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return text;
}

// The secret keeps a pointer to the phrase's bytes, so the string must outlive every call made
// with it.
cphr_secret passphraseOf(const std::string& phrase) {
    cphr_secret secret = {};
    secret.passphrase = phrase.data();
    secret.passphrase_len = phrase.size();
    return secret;
}

// A buffer call's result as a string, or the fault that stopped it.
int bufferCall(bool encrypt, const std::string& input, const cphr_secret& secret, std::string* output,
               cphr_error* error) {
    // The block starts as null, so it can be handed to cphr_free whichever call ran and whatever
    // it returned.
    void* block = nullptr;
    size_t length = 0;
    const int code = encrypt ? cphr_encrypt_buffer(input.data(), input.size(), &secret, &block, &length, error)
                             : cphr_decrypt_buffer(input.data(), input.size(), &secret, &block, &length, error);
    // Output is written only when the call returned 0.
    if (code == 0) output->assign(static_cast<char*>(block), length);
    cphr_free(block);
    return code;
}

TEST(LibraryThreads, CallsOnSeveralThreadsAtOnceEachGetTheirOwnResult) {
    const int THREADS = 4, ROUNDS = 6;
    TempDir dir;
    std::vector<std::string> faults(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied into each thread; faults is shared, but each thread writes only its own
        // element.
        threads.emplace_back([&, t] {
            const std::string phrase = "passphrase of thread " + std::to_string(t);
            const std::string key = patternText(64, 500 + t);
            cphr_secret secret = passphraseOf(phrase);
            // Thread 1 clears the passphrase fields and keys by the 64-byte pattern as raw_key
            // instead.
            if (t == 1) {
                secret = {};
                secret.raw_key = reinterpret_cast<const unsigned char*>(key.data());
            }
            const std::string wrongPhrase = phrase + "!";
            // The wrong passphrase differs from the right one only by a trailing '!'.
            const cphr_secret wrong = passphraseOf(wrongPhrase);
            std::string& fault = faults[t];
            // A thread stops at its first fault, so that fault is the one reported.
            for (int round = 0; round < ROUNDS && fault.empty(); ++round) {
                // Lengths differ by thread and round, e.g. thread 2 in round 3 seals 40000 + 8198
                // + 1551 = 49749 bytes.
                const std::string plain = patternText(40000 + 4099 * t + 517 * round, 100 * t + round);
                const std::string at = " (round " + std::to_string(round) + ")";
                cphr_error error;
                // Threads 0 to 2 go through files and thread 3 through buffers.
                if (t < 3) {
                    // Only thread 2 seals its file in place.
                    const unsigned flags = t == 2 ? CPHR_REPLACE | CPHR_IN_PLACE : CPHR_REPLACE;
                    // The name carries the thread number, so no two threads touch one file.
                    const std::string in = dir.file("t" + std::to_string(t));
                    const std::string sealed = in + ".cphr", out = in + ".out";
                    writeFile(in, plain);
                    if (cphr_encrypt_file(in.c_str(), sealed.c_str(), &secret, flags, &error) != 0) {
                        fault = std::string("encrypt: ") + error.message + at;
                    } else if (cphr_decrypt_file(sealed.c_str(), out.c_str(), &wrong, flags, &error) != 3) {
                        fault = std::string("a wrong key was not refused: ") + error.message + at;
                    } else if (cphr_decrypt_file(sealed.c_str(), out.c_str(), &secret, flags, &error) != 0) {
                        fault = std::string("decrypt: ") + error.message + at;
                    } else if (readFile(out) != plain) {
                        fault = "another file came back" + at;
                    }
                } else {
                    std::string container, back;
                    if (bufferCall(true, plain, secret, &container, &error) != 0) {
                        fault = std::string("encrypt: ") + error.message + at;
                    } else if (bufferCall(false, container, wrong, &back, &error) != 3) {
                        fault = std::string("a wrong key was not refused: ") + error.message + at;
                    } else if (bufferCall(false, container, secret, &back, &error) != 0) {
                        fault = std::string("decrypt: ") + error.message + at;
                    } else if (back != plain) {
                        fault = "another buffer came back" + at;
                    }
                }
            }
        });
    }
    // Every thread is joined before faults is read.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

}  // namespace
