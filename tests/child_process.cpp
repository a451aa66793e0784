#include "child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace p8_test {
namespace {

[[noreturn]] void throw_error(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The posix_spawn family returns an error number instead of setting errno.
void check_spawn_call(int result, const char* what)
{
    if (result != 0) {
        throw_error(result, what);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// The read end does not block, so that what is left can be taken once the child has ended.
Pipe make_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw_error(errno, "pipe2");
    }
    Pipe pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
    if (::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
        throw_error(errno, "fcntl O_NONBLOCK");
    }
    return pipe;
}

// Descriptors 0 to 2 must be open here, or a pipe made for the child could take one of their
// numbers and be closed or replaced by the child's file actions. A test runner started with no
// standard input is the usual case.
void open_missing_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            throw_error(errno, "open /dev/null");
        }
    }
}

// A child inherits an ignored SIGPIPE across exec; every launch but the widowed pipe resets it to
// the default, as a shell would start a program.
void prepare_this_process()
{
    static const bool prepared = [] {
        open_missing_standard_descriptors();
        if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            throw_error(errno, "signal");
        }
        return true;
    }();
    static_cast<void>(prepared);
}

class SpawnFileActions {
public:
    SpawnFileActions()
    {
        check_spawn_call(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    SpawnFileActions(SpawnFileActions&&) = delete;
    SpawnFileActions& operator=(SpawnFileActions&&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }

    void open(int fd, const char* path, int flags)
    {
        check_spawn_call(::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0),
                         "posix_spawn_file_actions_addopen");
    }
    void close(int fd)
    {
        check_spawn_call(::posix_spawn_file_actions_addclose(&actions_, fd), "posix_spawn_file_actions_addclose");
    }
    void dup2(int from, int to)
    {
        check_spawn_call(::posix_spawn_file_actions_adddup2(&actions_, from, to), "posix_spawn_file_actions_adddup2");
    }
    [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool ignore_sigpipe)
    {
        check_spawn_call(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
        sigset_t none;
        sigemptyset(&none);
        sigset_t sigpipe_only;
        sigemptyset(&sigpipe_only);
        sigaddset(&sigpipe_only, SIGPIPE);
        check_spawn_call(::posix_spawnattr_setsigmask(&attributes_, &none), "posix_spawnattr_setsigmask");
        check_spawn_call(::posix_spawnattr_setsigdefault(&attributes_, ignore_sigpipe ? &none : &sigpipe_only),
                         "posix_spawnattr_setsigdefault");
        check_spawn_call(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                         "posix_spawnattr_setflags");
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    SpawnAttributes(SpawnAttributes&&) = delete;
    SpawnAttributes& operator=(SpawnAttributes&&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

    [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

std::vector<char*> null_terminated(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(), [](const std::string& s) {
        return const_cast<char*>(s.c_str());  // NOLINT(cppcoreguidelines-pro-type-const-cast): exec takes char*
    });
    return pointers;
}

// Appends what can be read now; false once the writer has closed its end.
bool read_available(int fd, std::string& into)
{
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            throw_error(errno, "read");
        }
    }
}

// Reads the child's standard output and error until it has ended, then takes what is left in the
// pipes without waiting for their end of file: a process the child started (Wine's server) may
// keep the write ends open long after the child itself has gone. A descriptor of -1 is not read.
void collect_output(pid_t pid, int output_fd, int error_fd, Outcome& outcome)
{
    const FileDescriptor child_ended(::pidfd_open(pid, 0));
    if (child_ended.get() < 0) {
        throw_error(errno, "pidfd_open");
    }
    bool output_open = output_fd >= 0;
    bool error_open = error_fd >= 0;
    for (;;) {
        std::array<pollfd, 3> watched{{
            {child_ended.get(), POLLIN, 0},
            {output_open ? output_fd : -1, POLLIN, 0},
            {error_open ? error_fd : -1, POLLIN, 0},
        }};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_error(errno, "poll");
        }
        if (output_open) {
            output_open = read_available(output_fd, outcome.standard_output);
        }
        if (error_open) {
            error_open = read_available(error_fd, outcome.standard_error);
        }
        if ((watched[0].revents & POLLIN) != 0) {
            break;
        }
    }
    if (output_open) {
        read_available(output_fd, outcome.standard_output);
    }
    if (error_open) {
        read_available(error_fd, outcome.standard_error);
    }
}

std::string describe_termination(int wait_status)
{
    if (WIFEXITED(wait_status)) {
        return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        return "killed by signal " + std::to_string(WTERMSIG(wait_status));
    }
    return "wait status " + std::to_string(wait_status);
}

}  // namespace

Outcome run(const Launch& launch)
{
    prepare_this_process();

    Pipe output = make_pipe();
    Pipe error = make_pipe();

    SpawnFileActions actions;
    switch (launch.input) {
    case StandardInput::dev_null: actions.open(STDIN_FILENO, "/dev/null", O_RDONLY); break;
    case StandardInput::closed: actions.close(STDIN_FILENO); break;
    case StandardInput::dev_zero: actions.open(STDIN_FILENO, "/dev/zero", O_RDONLY); break;
    }
    switch (launch.output) {
    case StandardOutput::pipe: actions.dup2(output.write_end.get(), STDOUT_FILENO); break;
    case StandardOutput::closed: actions.close(STDOUT_FILENO); break;
    case StandardOutput::dev_full: actions.open(STDOUT_FILENO, "/dev/full", O_WRONLY); break;
    case StandardOutput::widowed_pipe:
        actions.dup2(output.write_end.get(), STDOUT_FILENO);
        output.read_end.reset();
        break;
    }
    actions.dup2(error.write_end.get(), STDERR_FILENO);

    const SpawnAttributes attributes(launch.output == StandardOutput::widowed_pipe);
    std::vector<char*> argv = null_terminated(launch.argv);
    std::vector<char*> environment = null_terminated(launch.environment);
    pid_t pid = 0;
    check_spawn_call(
        ::posix_spawn(&pid, argv.front(), actions.get(), attributes.get(), argv.data(), environment.data()),
        launch.argv.front().c_str());
    output.write_end.reset();
    error.write_end.reset();

    Outcome outcome;
    collect_output(pid, output.read_end.get(), error.read_end.get(), outcome);

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw_error(errno, "waitpid");
        }
    }
    outcome.termination = describe_termination(wait_status);
    return outcome;
}

}  // namespace p8_test
