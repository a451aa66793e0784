/* The floor for p8's start-up cost: a plain C program making the same single formatted write and
   the same flush check. Whatever p8 costs beyond this is waste. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void)
{
    const double larger_root = 1899.9994736840647;
    const double smaller_root = 1.0 / larger_root;

    printf("%.30f\n%.30f", larger_root, smaller_root);
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        fprintf(stderr, "c_floor: write error: %s\n", strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
