/* decrypt: opens each .cphr container named on its command line with the
 * passphrase in the environment variable PASSPHRASE, says why any one failed
 * and goes on to the next; exits with the worst exit code.
 *
 *   cc decrypt.c $(pkg-config --cflags --libs cphr) -o decrypt
 *   PASSPHRASE='my passphrase' ./decrypt notes.txt.cphr photos.tar.cphr */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cphr.h>

int main(int argc, char **argv) {
    const char *passphrase = getenv("PASSPHRASE");
    if (passphrase == NULL || argc < 2) {
        fprintf(stderr, "usage: PASSPHRASE=... %s container.cphr...\n", argv[0]);
        return 1;
    }
    cphr_secret secret;
    memset(&secret, 0, sizeof secret);
    secret.passphrase = passphrase;
    secret.passphrase_len = strlen(passphrase);

    int worst = 0;
    for (int i = 1; i < argc; ++i) {
        cphr_error error;
        /* NULL: the output is the input without ".cphr"; 0: an existing
         * output is refused (CPHR_REPLACE would replace it). */
        int code = cphr_decrypt_file(argv[i], NULL, &secret, 0, &error);
        if (code == 0) {
            printf("%s: decrypted\n", argv[i]);
            continue;
        }
        fprintf(stderr, "%s: %s (exit code %d%s%s)\n", argv[i], error.message, error.exit_code,
                error.report[0] != '\0' ? ", report " : "", error.report);
        if (code > worst) worst = code;
    }
    return worst;
}
