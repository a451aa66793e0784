// Starts the built program under each launch condition and checks its standard output byte for
// byte, its standard error and its exit status.
//
// Usage: end_to_end_test [gtest options] --runtime=posix|windows [--keep-env=NAME]... -- COMMAND...
// COMMAND starts the program: its path, or a launcher such as Wine or valgrind and then the path,
// each an absolute path. --runtime names the C runtime the program is built for, which decides the
// line end of its text streams and its wording of some errors. --keep-env names a variable the
// launcher itself needs, kept even where a row starts the program with an empty environment.

#include "child_process.hpp"
#include "expected_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>  // and with it POSIX's newlocale and freelocale
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// POSIX has programs declare it themselves.
extern char** environ;  // NOLINT(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)

namespace p8_test {
namespace {

enum class Runtime { posix, windows };

struct Target {
    Runtime runtime = Runtime::posix;
    std::vector<std::string> command;
    std::vector<std::string> kept_environment;  // "NAME=value"

    [[nodiscard]] std::string_view line_end() const { return runtime == Runtime::windows ? "\r\n" : "\n"; }
};

Target the_target;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): set once from the command line

enum class Environment {
    inherited,             // the test runner's own
    empty,                 // nothing but what the launcher needs
    comma_decimal_locale,  // a locale whose decimal separator is a comma, named in every locale variable
};

constexpr const char* comma_decimal_locale = "de_DE.UTF-8";

// How the program reports a failed write: the reason as each C runtime words it.
struct WriteError {
    std::string_view posix;
    std::string_view windows;  // Windows' C runtime reports a write to a pipe with no reader as EINVAL
};

struct LaunchCondition {
    std::string name;
    std::vector<std::string> arguments;
    Environment environment;
    StandardInput input;
    StandardOutput output;
    WriteError write_error;  // empty: the launch succeeds and prints the roots
};

// Names the row wherever gtest prints it.
void PrintTo(const LaunchCondition& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<std::string> numbered_arguments(int count)
{
    std::vector<std::string> arguments;
    for (int i = 1; i <= count; ++i) {
        arguments.push_back("argument" + std::to_string(i));
    }
    return arguments;
}

const std::vector<LaunchCondition>& launch_conditions()
{
    using Env = Environment;
    using In = StandardInput;
    using Out = StandardOutput;
    constexpr WriteError none{};
    const std::vector<std::string> odd{"", "--help", "-", "--", "%s%n%.30f", "-1900", "t\xC2\xB2 \n\t"};
    // Long, yet inside the 32,767 characters of a Windows command line.
    const std::vector<std::string> very_long{std::string(30'000, 'x')};

    // The last column is the reason given for a failed write, as the POSIX and the Windows C
    // runtime word it; none: the launch prints the roots.
    // clang-format off
    static const std::vector<LaunchCondition> rows{
        {"no_arguments",               {},                        Env::inherited,            In::dev_null, Out::pipe,         none},
        {"odd_arguments",              odd,                       Env::inherited,            In::dev_null, Out::pipe,         none},
        {"very_long_argument",         very_long,                 Env::inherited,            In::dev_null, Out::pipe,         none},
        {"many_arguments",             numbered_arguments(1'000), Env::inherited,            In::dev_null, Out::pipe,         none},
        {"empty_environment",          {},                        Env::empty,                In::dev_null, Out::pipe,         none},
        {"comma_decimal_locale",       {},                        Env::comma_decimal_locale, In::dev_null, Out::pipe,         none},
        {"stdin_closed",               {},                        Env::inherited,            In::closed,   Out::pipe,         none},
        {"stdin_endless",              {},                        Env::inherited,            In::dev_zero, Out::pipe,         none},
        {"stdout_closed",              {},                        Env::inherited,            In::dev_null, Out::closed,
         {"Bad file descriptor", "Bad file descriptor"}},
        {"stdout_full_device",         {},                        Env::inherited,            In::dev_null, Out::dev_full,
         {"No space left on device", "No space left on device"}},
        {"stdout_pipe_without_reader", {},                        Env::inherited,            In::dev_null, Out::widowed_pipe,
         {"Broken pipe", "Invalid argument"}},
    };
    // clang-format on
    return rows;
}

bool locale_installed(const char* name)
{
    locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr);
    if (locale == nullptr) {
        return false;
    }
    ::freelocale(locale);
    return true;
}

std::vector<std::string> environment_for(Environment environment)
{
    std::vector<std::string> variables;
    switch (environment) {
    case Environment::inherited:
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): a null-terminated C array
        for (char** entry = environ; *entry != nullptr; ++entry) {
            variables.emplace_back(*entry);
        }
        return variables;
    case Environment::empty: return the_target.kept_environment;
    case Environment::comma_decimal_locale:
        variables = the_target.kept_environment;
        variables.insert(variables.end(),
                         {std::string("LC_ALL=") + comma_decimal_locale, std::string("LANG=") + comma_decimal_locale,
                          std::string("LC_NUMERIC=") + comma_decimal_locale});
        return variables;
    }
    return variables;
}

struct ExpectedOutcome {
    std::vector<std::string> accepted_outputs;
    std::string standard_error;
    std::string termination;
};

ExpectedOutcome expected_outcome(const LaunchCondition& row)
{
    const std::string_view line_end = the_target.line_end();
    const std::string_view reason =
        the_target.runtime == Runtime::windows ? row.write_error.windows : row.write_error.posix;
    if (reason.empty()) {
        return {accepted_outputs(line_end), "", "exit status 0"};
    }
    return {{""}, std::string("p8: write error: ").append(reason).append(line_end), "exit status 1"};
}

class EndToEnd : public testing::TestWithParam<LaunchCondition> {};

TEST_P(EndToEnd, PrintsBothRootsOrReportsTheFailedWrite)
{
    const LaunchCondition& row = GetParam();
    if (row.environment == Environment::comma_decimal_locale && !locale_installed(comma_decimal_locale)) {
        GTEST_SKIP() << "locale " << comma_decimal_locale << " is not installed here; "
                     << "make it with: localedef -i de_DE -f UTF-8 " << comma_decimal_locale;
    }

    Launch launch{.argv = the_target.command,
                  .environment = environment_for(row.environment),
                  .input = row.input,
                  .output = row.output};
    launch.argv.insert(launch.argv.end(), row.arguments.begin(), row.arguments.end());
    const Outcome outcome = run(launch);

    const ExpectedOutcome expected = expected_outcome(row);
    EXPECT_THAT(outcome.standard_output, testing::AnyOfArray(expected.accepted_outputs)) << row.name;
    EXPECT_EQ(outcome.standard_error, expected.standard_error) << row.name;
    EXPECT_EQ(outcome.termination, expected.termination) << row.name;
}

INSTANTIATE_TEST_SUITE_P(LaunchConditions, EndToEnd, testing::ValuesIn(launch_conditions()),
                         [](const testing::TestParamInfo<LaunchCondition>& row_info) { return row_info.param.name; });

// Reads the options that gtest left; false, with a message, when they do not describe a target.
bool parse_target(std::span<char*> arguments, Target& target)
{
    bool runtime_given = false;
    std::size_t i = 1;
    for (; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--runtime=posix" || option == "--runtime=windows") {
            target.runtime = option == "--runtime=windows" ? Runtime::windows : Runtime::posix;
            runtime_given = true;
        } else if (option.starts_with("--keep-env=")) {
            const std::string name(option.substr(std::string_view("--keep-env=").size()));
            if (const char* value = std::getenv(name.c_str()); value != nullptr) {
                target.kept_environment.push_back(name + "=" + value);
            }
        } else {
            std::cerr << "end_to_end_test: unknown option " << option << '\n';
            return false;
        }
    }
    const std::span<char*> command = arguments.subspan(std::min(i, arguments.size()));
    target.command.assign(command.begin(), command.end());
    if (!runtime_given || target.command.empty()) {
        std::cerr
            << "usage: end_to_end_test [gtest options] --runtime=posix|windows [--keep-env=NAME]... -- COMMAND...\n";
        return false;
    }
    return true;
}

}  // namespace
}  // namespace p8_test

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Listing the rows, as test discovery does, needs no target.
    if (!GTEST_FLAG_GET(list_tests) &&
        !p8_test::parse_target(std::span(argv, static_cast<std::size_t>(argc)), p8_test::the_target)) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
