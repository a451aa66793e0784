/* The kernel's limit for p8's start-up: what starting any program that prints p8's output costs
   when it has no C library, no dynamic loader and no relocations to apply. The kernel maps it and
   jumps to _start, which makes the one write(2) of the same bytes and exits. Only x86-64 Linux:
   the system calls are made directly, in inline assembly. */

static const char output[] = "1899.999473684064696499262936413288\n"
                             "0.000526315935267612452531926781";

enum { SYS_WRITE = 1, SYS_EXIT_GROUP = 231, STDOUT = 1 };

static long write_to_stdout(const char* bytes, unsigned long size)
{
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(SYS_WRITE), "D"(STDOUT), "S"(bytes), "d"(size)
                     : "rcx", "r11", "memory");
    return result;
}

static __attribute__((noreturn)) void exit_group(int status)
{
    __asm__ volatile("syscall" : : "a"(SYS_EXIT_GROUP), "D"(status) : "rcx", "r11", "memory");
    __builtin_unreachable();
}

/* The kernel starts the program here, with nothing set up beyond the stack: no thread pointer, so
   no stack canary (built without the stack protector), and nothing to return to. A short or failed
   write fails the program, as a failed flush fails p8. The linker looks for it by its name. */
__attribute__((noreturn)) void _start(void);

void _start(void)
{
    const unsigned long size = sizeof output - 1;
    exit_group(write_to_stdout(output, size) == (long)size ? 0 : 1);
}
