// Built with p8's hardening and link mode, but with what p8 itself has no cause to contain: a buffer
// on the stack, which -fstack-protector-strong guards with a canary, and a read into it of a length
// known only when it runs, which _FORTIFY_SOURCE turns into glibc's checked __read_chk. The
// hardening test looks for both here, to tell that the compiler was asked for them.

// NOLINTBEGIN(modernize-deprecated-headers): compiled against musl's headers too, like p8
#include <stddef.h>
#include <unistd.h>
// NOLINTEND(modernize-deprecated-headers)

int main(int argc, char** /*argv*/)
{
    char buffer[32];  // NOLINT(*-avoid-c-arrays): the buffer is the point
    // NOLINTNEXTLINE(*-array-to-pointer-decay): as a C library call takes it
    return read(STDIN_FILENO, buffer, static_cast<size_t>(argc) * 8U) < 0 ? 1 : 0;
}
