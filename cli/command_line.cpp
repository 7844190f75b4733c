#include "command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <limits>

#include "docsift/version.h"
#include "format_names.h"

namespace docsift {

std::optional<std::uint64_t> parse_u64_decimal(const std::string& text) {
    std::uint64_t value = 0;
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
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
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view arg(argv[i]);
        for (const std::string_view flag : flags) {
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

namespace {

// The options, writing into `args`; --max-entry-bytes only into `max_entry_bytes_text`,
// --help also sets `long_help`. Returns the --service-limits option, whose
// description --help lengthens.
CLI::Option* add_options(CLI::App& app, Args& args, std::string& max_entry_bytes_text, bool& long_help,
                         const std::string& format_names) {
    app.set_help_flag("-h", "Print help (see more with '--help')");
    app.add_flag_callback(
        "--help",
        [&long_help] {
            long_help = true;
            throw CLI::CallForHelp();
        },
        "Print help");
    app.set_version_flag("-V,--version", "docsift " DOCSIFT_VERSION_STRING, "Print version");

    app.add_option("PATH", args.path, "The path to the input file")->option_text(" ")->required();

    std::vector<std::string> names(FORMAT_NAMES.begin(), FORMAT_NAMES.end());
    app.add_option("--format", args.format,
                   "Override the format instead of inferring from the file extension "
                   "[possible values: " + format_names + "]")
        ->option_text("FORMAT")
        ->check(CLI::IsMember(names))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    CLI::Option* service_flag =
        app.add_flag("--service-limits", args.service_limits, SERVICE_LIMITS_HELP)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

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

}  // namespace

std::variant<Args, ExitNow> parse_command_line(int argc, const char* const* argv) {
    const std::string format_names = listed_format_names();
    if (const auto status =
            refuse_what_cli11_misreads(argc, argv, format_names, {"--service-limits", "--help", "--version"})) {
        return ExitNow{*status};
    }

    Args args;
    std::string max_entry_bytes_text;
    bool long_help = false;
    CLI::App app{ABOUT, "docsift"};
    CLI::Option* const service_flag = add_options(app, args, max_entry_bytes_text, long_help, format_names);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (long_help) service_flag->description(SERVICE_LIMITS_LONG_HELP);
        const int status = app.exit(e, std::cout, std::cerr);
        return ExitNow{status == 0 ? 0 : 2};
    }
    if (!max_entry_bytes_text.empty() || app.count("--max-entry-bytes") > 0) {
        args.max_entry_bytes = parse_u64_decimal(max_entry_bytes_text);
    }
    return args;
}

}  // namespace docsift
