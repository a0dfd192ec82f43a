// The C boundary of the library: each cphr_ call in its own context.
#include "cphr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int notYet(cphr_error* error) {
    if (error != nullptr) {
        *error = {};
        error->exit_code = 1;
        snprintf(error->report, sizeof error->report, "%s", "library 1 notYet");
        snprintf(error->message, sizeof error->message, "%s", "not built yet");
    }
    return 1;
}

}  // namespace

extern "C" {

int cphr_encrypt_file(const char*, const char*, const cphr_secret*, unsigned, cphr_error* error) {
    return notYet(error);
}
int cphr_decrypt_file(const char*, const char*, const cphr_secret*, unsigned, cphr_error* error) {
    return notYet(error);
}
int cphr_encrypt_file_ex(const char*, const char*, const cphr_secret*, unsigned, const cphr_callbacks*,
                         cphr_error* error) {
    return notYet(error);
}
int cphr_decrypt_file_ex(const char*, const char*, const cphr_secret*, unsigned, const cphr_callbacks*,
                         cphr_error* error) {
    return notYet(error);
}
int cphr_verify_file(const char*, const cphr_secret*, cphr_error* error) { return notYet(error); }
int cphr_encrypt_buffer(const void*, size_t, const cphr_secret*, void**, size_t*, cphr_error* error) {
    return notYet(error);
}
int cphr_decrypt_buffer(const void*, size_t, const cphr_secret*, void**, size_t*, cphr_error* error) {
    return notYet(error);
}
int cphr_encrypt_stream(cphr_read_fn, void*, cphr_write_fn, void*, const cphr_secret*, cphr_error* error) {
    return notYet(error);
}
int cphr_decrypt_stream(cphr_read_fn, void*, cphr_write_fn, void*, const cphr_secret*, cphr_error* error) {
    return notYet(error);
}
void cphr_free(void* block) { free(block); }
const char* cphr_version(void) { return CIPHER_VERSION; }

}  // extern "C"
