/* A program outside the project that uses the installed libcphr through cphr.h alone.
 *
 * consumer version                          prints cphr_version()
 * consumer decrypt <in> <out> <passphrase>  calls cphr_decrypt_file and prints,
 *     once the call has returned, "returned <code> <exit_code> <report>".
 * consumer roundtrip                        encrypts a text in memory, decrypts it
 *     with the passphrase and with another, and prints "roundtrip <same> <code>":
 *     "roundtrip 1 3" when the text came back and the other passphrase was refused. */
#include <cphr.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "version") == 0) {
        printf("%s\n", cphr_version());
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "decrypt") == 0) {
        cphr_secret secret;
        cphr_error error;
        int code;
        memset(&secret, 0, sizeof secret);
        secret.passphrase = argv[4];
        secret.passphrase_len = strlen(argv[4]);
        code = cphr_decrypt_file(argv[2], argv[3], &secret, 0, &error);
        if (code == 0) {
            printf("returned 0\n");
        } else {
            printf("returned %d %d %s\n", code, error.exit_code, error.report);
        }
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "roundtrip") == 0) {
        static const char text[] = "a text that goes through memory and back";
        cphr_secret secret;
        cphr_error error;
        void *container = NULL, *plain = NULL;
        size_t containerLength = 0, plainLength = 0;
        int same = 0, refused;
        memset(&secret, 0, sizeof secret);
        secret.passphrase = "pw";
        secret.passphrase_len = 2;
        if (cphr_encrypt_buffer(text, sizeof text, &secret, &container, &containerLength, &error) == 0 &&
            cphr_decrypt_buffer(container, containerLength, &secret, &plain, &plainLength, &error) == 0) {
            same = plainLength == sizeof text && memcmp(plain, text, sizeof text) == 0;
        }
        cphr_free(plain);
        plain = NULL;
        secret.passphrase = "px";
        refused = cphr_decrypt_buffer(container, containerLength, &secret, &plain, &plainLength, &error);
        cphr_free(plain);
        cphr_free(container);
        printf("roundtrip %d %d\n", same, refused);
        return 0;
    }
    fprintf(stderr, "usage: consumer version | consumer decrypt <in> <out> <passphrase> | consumer roundtrip\n");
    return 2;
}
