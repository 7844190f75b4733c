// Fuzzes xhtml_to_text with the input as one content document, once without
// a cap and once with a small one.
// Property: conversion never crashes and never reads or writes out of bounds
// (ASan, UBSan); the text is valid UTF-8 whatever the input (chunks and link
// targets that are not are dropped); it is never longer than four times the
// document plus a few bytes (each text or reference event of n bytes adds at
// most n + 6 bytes of emphasis markers, tags add less than they take); and
// with the cap it is never longer than without it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "zip_formats/epub/xhtml_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const std::string whole = docsift::xhtml_to_text(document, std::nullopt);
    if (!docsift::is_valid_utf8(whole)) std::abort();
    if (whole.size() > 4 * size + 16) std::abort();

    const std::string capped = docsift::xhtml_to_text(document, 64);
    if (!docsift::is_valid_utf8(capped)) std::abort();
    if (capped.size() > whole.size()) std::abort();
    // The capped walk is the uncapped one stopped early.
    if (!whole.starts_with(capped)) std::abort();
    return 0;
}
