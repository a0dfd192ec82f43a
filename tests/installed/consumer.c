/* A program outside the project that uses the installed libcphr through cphr.h alone.
 *
 * consumer version                          prints cphr_version()
 * consumer decrypt <in> <out> <passphrase>  calls cphr_decrypt_file and prints,
 *     once the call has returned, "returned <code> <exit_code> <report>". */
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
    fprintf(stderr, "usage: consumer version | consumer decrypt <in> <out> <passphrase>\n");
    return 2;
}
