// Differential harness: the notebook extractor's JSON scanner against
// nlohmann/json.
//
// nlohmann's parser (the one its accept() runs, driven here through its SAX
// interface so that the nesting depth is seen too) decides whether the input
// is one well-formed JSON value. Inputs it rejects only because a number
// does not fit a double are not compared (it rejects them, our scanner need
// not read numbers at all), nor inputs that begin with a byte-order mark
// (nlohmann skips one; a notebook with one is not JSON). nlohmann takes a
// NUL byte outside a string for the end of the input; JSON allows none
// anywhere, so an input holding one must simply be invalid JSON here. Otherwise: when
// nlohmann rejects the input, extract_ipynb fails with "ipynb: invalid
// json: "; when it accepts it, extract_ipynb fails that way exactly when
// arrays and objects nest 128 deep or more, and else gives what the value
// tree gives: "ipynb: missing 'cells' array" without a "cells" array, the
// text of the code and markdown cells otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "docsift/extract.h"
#include "support/notebook_tree.h"

namespace {

using nlohmann::json;

constexpr std::size_t kMaxDepth = 127;

// Follows the nesting depth and remembers why the parse failed.
struct DepthWatcher : nlohmann::json_sax<json> {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    int error_id = 0;

    bool open() {
        if (++depth > deepest) deepest = depth;
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        error_id = error.id;
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.starts_with("\xEF\xBB\xBF")) return 0;
    if (input.find('\0') != std::string_view::npos) {
        const docsift::ExtractResult result = docsift::extract_ipynb(docsift::ByteView(data, size));
        if (result || !result.error().message.starts_with("ipynb: invalid json: ")) std::abort();
        return 0;
    }
    DepthWatcher watcher;
    const bool accepted = json::sax_parse(input, &watcher);
    // 406: a number that overflows a double.
    if (!accepted && watcher.error_id == 406) return 0;

    const docsift::ExtractResult result = docsift::extract_ipynb(docsift::ByteView(data, size));
    const bool invalid_json = !result && result.error().message.starts_with("ipynb: invalid json: ");
    if (!accepted || watcher.deepest > kMaxDepth) {
        if (!invalid_json) std::abort();
        return 0;
    }
    if (invalid_json) std::abort();
    const std::optional<std::string> expected = docsift::test::notebook_text_from_tree(json::parse(input));
    if (!expected) {
        if (result || result.error().message != "ipynb: missing 'cells' array") std::abort();
        return 0;
    }
    if (!result || *result != *expected) std::abort();
    return 0;
}
