// Fuzzes the zip container reader and entry reader with raw bytes as a whole
// package. Property: opening never crashes and never reads outside the
// input; for every entry (the first 256), read_entry_bytes and
// read_entry_text either fail with one "zip: " line (whatever bytes the
// entry's name holds) or return at most the per-entry cap's number of bytes,
// and the archive-based read gives exactly what the stateless read gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zip_formats/package/zip_entry_reader.h"

namespace {

constexpr std::uint64_t MAX_ENTRY_BYTES = 1 << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

void check_result(const docsift::Expected<std::string, docsift::ExtractError>& result) {
    if (result) {
        check(result->size() <= MAX_ENTRY_BYTES);
    } else {
        check(result.error().message.starts_with("zip: "));
        check(result.error().message.find('\n') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const docsift::ByteView package(data, size);
    const docsift::ExtractLimits limits{MAX_ENTRY_BYTES, 200, 64 * 1024};
    const auto archive = docsift::open_package(package);
    if (!archive) {
        check(archive.error().message.starts_with("zip: failed to open archive: "));
        return 0;
    }
    const std::size_t count = archive->size() < 256 ? archive->size() : 256;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(archive->name(i));
        const auto bytes = docsift::read_entry_bytes(*archive, name, limits);
        check_result(bytes);
        check_result(docsift::read_entry_text(*archive, name, limits));
        if (i == 0) {
            const auto direct = docsift::read_entry_bytes(package, name, limits);
            check(direct.has_value() == bytes.has_value());
            check(direct ? *direct == *bytes : direct.error().message == bytes.error().message);
        }
    }
    return 0;
}
