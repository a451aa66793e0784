// p8: prints the two roots of t^2 - 1900t + 1 = 0, larger first, each the nearest
// binary64 number, in fixed-point notation with 30 digits after the decimal point.

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    // The larger root is (1900 + sqrt(1900^2 - 4)) / 2 = 950 + sqrt(902499). This literal is the
    // shortest decimal that reads back as the binary64 number nearest to it.
    constexpr double larger_root = 1899.9994736840647;
    static_assert(std::bit_cast<std::uint64_t>(larger_root) == 0x409DAFFF76078915);

    // The product of the two roots is 1, so the smaller root is the reciprocal of the larger one,
    // and here one correctly rounded division lands on the binary64 number nearest to it. The textbook
    // (1900 - sqrt(1900^2 - 4)) / 2 subtracts two nearly equal numbers and cancels: in binary64 it
    // gives 0x3F413F0EDD600000, 0.000526315935303..., wrong from the 10th significant digit on.
    constexpr double smaller_root = 1.0 / larger_root;
    static_assert(std::bit_cast<std::uint64_t>(smaller_root) == 0x3F413F0EDD5AF2FD);

    std::printf("%.30f\n%.30f", larger_root, smaller_root);

    // Standard output is buffered, so a failed write (a full disk, a closed descriptor, a pipe
    // whose reader has gone) may only surface when the buffer is flushed: flush here and check,
    // rather than let the exit flush fail silently and report success for lost output.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // Should standard error fail as well, the exit status still tells.
        static_cast<void>(std::fprintf(stderr, "p8: write error: %s\n", std::strerror(errno)));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
