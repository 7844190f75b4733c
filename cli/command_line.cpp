/*
 * Turns argv into either a filled Args or an exit status, with the messages already printed. The
 * raw arguments are scanned first, because some spellings must be refused before CLI11 sees them.
 * Then a CLI11 app is set up whose options write into local variables by reference, and the parse
 * runs inside one try block that maps each CLI11 refusal to status 2. The byte limit travels as
 * text and becomes a number only after the parse succeeds.
 */
#include "command_line.h"

#include <charconv>
#include <iostream>
#include <limits>

#include "cli11_options.h"
#include "docsift/version.h"
#include "format_names.h"

namespace docsift {

namespace {

constexpr const char* ABOUT =
    "Extract plain text from docx, odt, epub, xlsx, pptx, rtf, html, and ipynb files.";

}  // namespace

std::optional<std::uint64_t> parse_u64_decimal(const std::string& text) {
    std::uint64_t value = 0;
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    // A digit must come first after the optional plus, so "", "+", "++5" and "-5" all end here.
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
    // Both tests are needed: 18446744073709551616 sets ec for overflow, while "12x" and "0x10"
    // parse a prefix and leave ptr short of the end.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string listed_format_names() {
    std::string listed;
    for (const std::string_view name : FORMAT_NAMES) {
        listed += listed.empty() ? "" : ", ";
        listed += name;
    }
    return listed;
}

std::optional<int> refuse_what_cli11_misreads(int argc, const char* const* argv,
                                              const std::string& format_names,
                                              std::initializer_list<std::string_view> flags) {
    // Stops at "--", since what follows it is positional and may look like a flag.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view arg(argv[i]);
        for (const std::string_view flag : flags) {
            // The size test guards the index. "--help=1" is refused, but "--helper=1" passes on to
            // CLI11 because the character after "--help" is "e".
            if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=') {
                std::cerr << flag << ": this flag takes no value\n"
                          << "Run with -h for more information.\n";
                return 2;
            }
        }
        if (arg == "--format=") {
            std::cerr << "--format: invalid value '': expected one of " << format_names << "\n"
                      << "Run with -h for more information.\n";
            return 2;
        }
        if (arg == "--max-entry-bytes=") {
            std::cerr << "--max-entry-bytes: invalid value '': expected an unsigned decimal integer "
                         "from 0 to "
                      << std::numeric_limits<std::uint64_t>::max() << "\n"
                      << "Run with -h for more information.\n";
            return 2;
        }
    }
    return std::nullopt;
}

void add_help_and_version(CLI::App& app, bool& long_help, const std::string& version_line) {
    app.set_help_flag("-h", "Print help (see more with '--help')");
    app.add_flag_callback(
        "--help",
        [&long_help] {
            // Must be set before the throw, which ends the parse; parse_or_exit_status reads it to
            // choose the longer description.
            long_help = true;
            throw CLI::CallForHelp();
        },
        "Print help");
    app.set_version_flag("-V,--version", version_line, "Print version");
}

CLI::Option* add_format_and_limit_options(CLI::App& app, std::optional<std::string>& format,
                                          bool& service_limits, std::string& max_entry_bytes_text,
                                          const std::string& format_help, const std::string& format_names) {
    std::vector<std::string> names(FORMAT_NAMES.begin(), FORMAT_NAMES.end());
    // The Throw policy makes a repeated option a usage error instead of letting one value win.
    app.add_option("--format", format, format_help + " [possible values: " + format_names + "]")
        ->option_text("FORMAT")
        ->check(CLI::IsMember(names))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    CLI::Option* service_flag =
        app.add_flag("--service-limits", service_limits, SERVICE_LIMITS_HELP)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // Kept as text so that parse_u64_decimal alone decides what counts as a number. In the check,
    // an empty string means the value is accepted.
    app.add_option("--max-entry-bytes", max_entry_bytes_text, MAX_ENTRY_BYTES_HELP)
        ->option_text("BYTES")
        ->check(
            [](const std::string& value) -> std::string {
                if (parse_u64_decimal(value)) return {};
                return "invalid value '" + value +
                       "': expected an unsigned decimal integer from 0 to " +
                       std::to_string(std::numeric_limits<std::uint64_t>::max());
            },
            "BYTES")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return service_flag;
}

std::optional<int> parse_or_exit_status(CLI::App& app, int argc, const char* const* argv,
                                        CLI::Option* service_flag, const bool& long_help,
                                        const std::function<void()>& check) {
    try {
        app.parse(argc, argv);
        // Runs inside the try so that a CLI::ValidationError from it, being a ParseError, is
        // printed and mapped like CLI11's own errors.
        if (check) check();
    } catch (const CLI::ParseError& e) {
        // Has to precede app.exit, which generates the help text.
        if (long_help) service_flag->description(SERVICE_LIMITS_LONG_HELP);
        const int status = app.exit(e, std::cout, std::cerr);
        // CLI11 has a different nonzero code for each kind of error; all become 2.
        return status == 0 ? 0 : 2;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> max_entry_bytes_value(const CLI::App& app, const std::string& text) {
    // An absent option gives nullopt, which differs from a given "0", which gives a cap of zero.
    if (text.empty() && app.count("--max-entry-bytes") == 0) return std::nullopt;
    return parse_u64_decimal(text);
}

std::variant<Args, ExitNow> parse_command_line(int argc, const char* const* argv) {
    const std::string format_names = listed_format_names();
    if (const auto status =
            refuse_what_cli11_misreads(argc, argv, format_names, {"--service-limits", "--help", "--version"})) {
        return ExitNow{*status};
    }

    // The app holds references to these locals, so they must stay alive until the parse is over.
    Args args;
    std::string max_entry_bytes_text;
    bool long_help = false;
    CLI::App app{ABOUT, "docsift"};
    add_help_and_version(app, long_help, "docsift " DOCSIFT_VERSION_STRING);
    app.add_option("PATH", args.path, "The path to the input file")->option_text(" ")->required();
    CLI::Option* const service_flag = add_format_and_limit_options(
        app, args.format, args.service_limits, max_entry_bytes_text,
        "Override the format instead of inferring from the file extension", format_names);
    if (const auto status = parse_or_exit_status(app, argc, argv, service_flag, long_help, {})) {
        return ExitNow{*status};
    }
    args.max_entry_bytes = max_entry_bytes_value(app, max_entry_bytes_text);
    return args;
}

}  // namespace docsift
