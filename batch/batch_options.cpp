/*
 * Turns the argv of docsift-batch into a BatchArgs, or into an ExitNow carrying the status to end
 * with. The raw arguments are screened first, then a CLI11 app whose options are bound to the
 * fields of one BatchArgs parses them, and rules that span several options are checked last.
 * run_batch reads the result, and document_args narrows it to the single-document Args that
 * extraction takes.
 */
#include "batch_options.h"

#include "cli11_options.h"
#include "docsift/version.h"

namespace docsift {

namespace {

constexpr const char* ABOUT =
    "Extract the text of many docx, odt, epub, xlsx, pptx, rtf, html, and ipynb files on every core: "
    "one JSON line per document, or a folder of Markdown files.";

// Inclusive bound of --jobs. The runner multiplies its per-worker limits by the job count: 4096
// workers at 128 MiB each give 2^39 held bytes, which needs the 64-bit type used there.
constexpr unsigned MAX_JOBS = 4096;

}  // namespace

std::variant<BatchArgs, ExitNow> parse_batch_command_line(int argc, const char* const* argv) {
    const std::string format_names = listed_format_names();
    // Works on the raw argv, so it has to come before the app parses. The names in braces are the
    // long options that take no value.
    if (const auto status = refuse_what_cli11_misreads(
            argc, argv, format_names,
            {"--service-limits", "--help", "--version", "--follow", "--resume", "--null", "--list"})) {
        return ExitNow{*status};
    }

    // The options below keep references to these variables and fill them during the parse, so they
    // must outlive it.
    BatchArgs args;
    std::string max_entry_bytes_text;
    bool long_help = false;
    CLI::App app{ABOUT, "docsift-batch"};
    add_help_and_version(app, long_help, "docsift-batch " DOCSIFT_VERSION_STRING);
    app.add_option("PATH", args.paths,
                   "Documents, and folders searched recursively for files whose extension names a format")
        ->option_text("...");
    app.add_option("--files-from", args.files_from,
                   "Also extract the paths listed in FILE, one a line ('-' reads standard input)")
        ->option_text("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("-0,--null", args.null_separated,
                 "The paths of --files-from and --list end in NUL instead of line feed")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--follow", args.follow, "Follow symbolic links inside folders (each folder is visited once)")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    CLI::Option* const service_flag = add_format_and_limit_options(
        app, args.format, args.service_limits, max_entry_bytes_text,
        "Read every document as this format instead of inferring it from its file extension", format_names);
    // The range starts at 1, so an explicit 0 is refused and args.jobs == 0 can only mean that the
    // option was not given.
    app.add_option("-j,--jobs", args.jobs, "Worker threads (default: one per core)")
        ->option_text("N")
        ->check(CLI::Range(1u, MAX_JOBS))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // The pointer is kept because --resume and --list state their relation to --out through it.
    CLI::Option* const out = app.add_option("--out", args.out_dir,
                                            "Write DIR/PATH.md for each document and DIR/errors.jsonl for the "
                                            "failures, instead of JSON lines on standard output")
                                 ->option_text("DIR")
                                 ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--resume", args.resume,
                 "With --out: skip the documents whose output file is newer than the document")
        ->needs(out)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // Since --resume needs --out and --list excludes it, --list and --resume cannot be combined
    // either.
    app.add_flag("--list", args.list_only,
                 "Print the paths of the documents, one a line, in the order of the results, and extract nothing")
        ->excludes(out)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // Reads args, so it gives a meaningful answer only once the parse has filled them; it is
    // therefore passed on rather than called here.
    const auto check = [&args] {
        if (args.paths.empty() && !args.files_from) {
            throw CLI::ValidationError("PATH", "give at least one PATH or --files-from FILE");
        }
        // With neither option there is no list for NUL to end: "-0 docs" is refused, "-0 --list
        // docs" passes.
        if (args.null_separated && !args.files_from && !args.list_only) {
            throw CLI::ValidationError("--null", "needs --files-from or --list");
        }
    };
    if (const auto status = parse_or_exit_status(app, argc, argv, service_flag, long_help, check)) {
        return ExitNow{*status};
    }
    // The limit stays text until the parse has succeeded, and only then becomes a number.
    args.max_entry_bytes = max_entry_bytes_value(app, max_entry_bytes_text);
    return args;
}

// Carries over only what affects extraction. The runner also calls this with an empty path, just
// to derive the limits shared by all documents.
Args document_args(const BatchArgs& args, std::string path) {
    Args one;
    one.path = std::move(path);
    one.format = args.format;
    one.service_limits = args.service_limits;
    one.max_entry_bytes = args.max_entry_bytes;
    return one;
}

}  // namespace docsift
