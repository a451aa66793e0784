// p8: prints the two roots of t^2 - 1900t + 1 = 0, larger first, each the nearest
// binary64 number, in fixed-point notation with 30 digits after the decimal point.

// Only the C library's headers, which C++ keeps for code like this: p8 uses nothing of the C++
// library, and the static build compiles against musl's headers, with which libstdc++'s <cstdio>
// and its kin, configured for glibc, do not compile.
// NOLINTBEGIN(modernize-deprecated-headers)
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
// NOLINTEND(modernize-deprecated-headers)

int main()
{
    // The larger root is (1900 + sqrt(1900^2 - 4)) / 2 = 950 + sqrt(902499). This literal is the
    // shortest decimal that reads back as the binary64 number nearest to it.
    constexpr double larger_root = 1899.9994736840647;
    // A hexadecimal literal names a binary64 value exactly, its bits in plain sight: 0x409DAFFF76078915
    // is sign 0, exponent field 0x409 (2^10) and significand field 0xDAFFF76078915, which reads as
    // 0x1.DAFFF76078915p+10. Equal binary64 values other than zero have equal bits.
    static_assert(larger_root == 0x1.DAFFF76078915p+10);

    // The product of the two roots is 1, so the smaller root is the reciprocal of the larger one,
    // and here one correctly rounded division lands on the binary64 number nearest to it. The textbook
    // (1900 - sqrt(1900^2 - 4)) / 2 subtracts two nearly equal numbers and cancels: in binary64 it
    // gives 0x3F413F0EDD600000, 0.000526315935303..., wrong from the 10th significant digit on.
    constexpr double smaller_root = 1.0 / larger_root;
    // 0x3F413F0EDD5AF2FD: sign 0, exponent field 0x3F4 (2^-11), significand field 0x13F0EDD5AF2FD.
    static_assert(smaller_root == 0x1.13F0EDD5AF2FDp-11);

    printf("%.30f\n%.30f", larger_root, smaller_root);

    // Standard output is buffered, so a failed write (a full disk, a closed descriptor, a pipe
    // whose reader has gone) may only surface when the buffer is flushed: flush here and check,
    // rather than let the exit flush fail silently and report success for lost output.
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        // Should standard error fail as well, the exit status still tells.
        static_cast<void>(fprintf(stderr, "p8: write error: %s\n", strerror(errno)));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
