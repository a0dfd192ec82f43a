/* cphr: read and write .cphr containers from another program.
 *
 * The library behind the cipher command: the same containers, the same
 * checks and the same safety on disk (a hidden work file renamed over the
 * output only when it is whole; under CPHR_IN_PLACE a journal that lets an
 * interrupted call be finished or undone by the next one on the same names).
 *
 * Every call is complete in itself: it keeps its state (key, buffers,
 * journal, progress) in a context of its own, so calls on several threads at
 * once are safe. No call ends the process, installs a signal handler, touches
 * the terminal, prints or shows anything: a failure comes back as a return
 * code and a cphr_error, after the call has put back or removed whatever it
 * had changed on disk.
 *
 * Strings are UTF-8 on every system (file names included). */
#ifndef CPHR_H
#define CPHR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CPHR_API marks the calls the shared library exports (every other symbol
 * of the library is hidden). On Windows a program that links the library
 * statically, rather than cphr.dll, defines CPHR_STATIC before including
 * this header; the DLL's own build defines CPHR_BUILDING_DLL. */
#if defined(_WIN32) && defined(CPHR_BUILDING_DLL)
#define CPHR_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(CPHR_STATIC)
#define CPHR_API __declspec(dllimport)
#elif defined(__GNUC__)
#define CPHR_API __attribute__((visibility("default")))
#else
#define CPHR_API
#endif

/* The key: a passphrase (its bytes as given; a UTF-8 passphrase also opens
 * a container made from the same text on Japanese Windows) or a raw key of
 * 64 bytes. stretch != 0 asks for the stretched key, with stretch_chr and
 * stretch_ext as the command's /PE takes them (the cost grows as 2^ext):
 * an encryption stores the salt it draws at the container's end, and a
 * decryption reads it from there. */
typedef struct cphr_secret {
    const void *passphrase;      /* bytes, or NULL when raw_key is set */
    size_t passphrase_len;
    const unsigned char *raw_key; /* 64 bytes, or NULL */
    int stretch;
    unsigned char stretch_chr;
    int stretch_ext;
} cphr_secret;

/* What a failed call says. exit_code is what the cipher command exits with
 * for the same failure: 1 an error (nothing changed, or everything put
 * back), 2 an existing output that was not replaced, 3 a wrong key or a
 * damaged container. report is the trace's report line without "ERROR "
 * (for example "_Main 85 main"); "_Main 139 main" for a container that did
 * not open, "cancelled" for a call that its cancel callback stopped, and
 * empty for an output not replaced (the trace has no report then). message
 * is the command's English line on standard error for that failure, without
 * the "cipher: " in front. A call that succeeds leaves exit_code 0 and both
 * texts empty. */
typedef struct cphr_error {
    int exit_code;
    char report[128];
    char message[512];
} cphr_error;

/* Streams: a reader gives up to size bytes and returns how many (0 at the
 * end, -1 on an error); a writer takes all of data and returns 0 (-1 on an
 * error). They are called only while the call runs: on the caller's thread,
 * or on Windows on a thread of the call's own. */
typedef long long (*cphr_read_fn)(void *reader, void *buffer, size_t size);
typedef int (*cphr_write_fn)(void *writer, const void *data, size_t size);

/* Flags of the file calls. */
#define CPHR_IN_PLACE 0x1u        /* the command's /R: the input itself becomes the output */
#define CPHR_NEVER_OVERWRITE 0x2u /* the command's /N: an existing output is never replaced */
#define CPHR_REPLACE 0x4u         /* an existing output is replaced without asking */
/* Camellia through its look-up tables: two to three times as fast to encrypt, but
 * not constant-time. Which table entries it touches depends on the key and
 * the data, and another user of the machine can learn the key from that
 * through the shared cache; meant for a machine that nobody else uses. The
 * containers are the same. Without it every block and the key schedule are
 * constant-time. (The command's CIPHER_FAST_TABLES=1.) */
#define CPHR_FAST_TABLES 0x8u

/* What a call may tell its caller as it goes; every member may be NULL.
 * Without callbacks a call says nothing, and an existing output is refused
 * (exit code 2) unless CPHR_REPLACE is given. */
typedef struct cphr_callbacks {
    void *user;                                   /* handed to every callback */
    /* Each line of the trace, as the cipher command prints it (with its '\n'). */
    void (*trace)(void *user, const char *line);
    /* Work done so far, of total, in bytes of the passes over the data
     * (about once per MiB, and at the end of each pass: the last call of a
     * call that succeeds has done == total). */
    void (*progress)(void *user, long long done, long long total);
    /* The output exists: return nonzero to replace it (never asked under
     * CPHR_NEVER_OVERWRITE, nor under CPHR_REPLACE). */
    int (*replace)(void *user, const char *output);
    /* Polled where the work can stop safely: nonzero stops the call, which
     * then undoes what it did and fails with report "cancelled". */
    int (*cancel)(void *user);
} cphr_callbacks;

/* Every call returns 0 on success, else the exit code that it also puts in
 * the cphr_error (which may be NULL). */

/* A file to a container, or a container back to its file. output NULL gives
 * the name the command picks: input + ".cphr" to encrypt; to decrypt, the
 * input without its last extension (or + ".dec" when it has none). */
CPHR_API int cphr_encrypt_file(const char *input, const char *output, const cphr_secret *secret,
                               unsigned flags, cphr_error *error);
CPHR_API int cphr_decrypt_file(const char *input, const char *output, const cphr_secret *secret,
                               unsigned flags, cphr_error *error);
/* The same, with callbacks (which may be NULL). */
CPHR_API int cphr_encrypt_file_ex(const char *input, const char *output, const cphr_secret *secret,
                                  unsigned flags, const cphr_callbacks *callbacks, cphr_error *error);
CPHR_API int cphr_decrypt_file_ex(const char *input, const char *output, const cphr_secret *secret,
                                  unsigned flags, const cphr_callbacks *callbacks, cphr_error *error);

/* The whole check of a container (both layers, its digest, its padding),
 * writing nothing: 0 when it opens with the secret, 3 when it does not. */
CPHR_API int cphr_verify_file(const char *input, const cphr_secret *secret, cphr_error *error);

/* In memory. The result is a new block that the caller frees with cphr_free. */
CPHR_API int cphr_encrypt_buffer(const void *plain, size_t length, const cphr_secret *secret,
                                 void **container, size_t *container_length, cphr_error *error);
CPHR_API int cphr_decrypt_buffer(const void *container, size_t length, const cphr_secret *secret,
                                 void **plain, size_t *plain_length, cphr_error *error);

/* On streams. A decryption writes nothing before the whole container has
 * been checked: the container is first spooled (as cipher text only) to an
 * unnamed temporary file. */
CPHR_API int cphr_encrypt_stream(cphr_read_fn read, void *reader, cphr_write_fn write, void *writer,
                                 const cphr_secret *secret, cphr_error *error);
CPHR_API int cphr_decrypt_stream(cphr_read_fn read, void *reader, cphr_write_fn write, void *writer,
                                 const cphr_secret *secret, cphr_error *error);

/* Frees what the buffer calls returned, wiping it first. */
CPHR_API void cphr_free(void *block);

/* The version, as "cipher --version" gives it without "cipher ". */
CPHR_API const char *cphr_version(void);

#ifdef __cplusplus
}
#endif

#endif
