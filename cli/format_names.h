// The input formats and the nine names that select them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace docsift {

enum class Format { Docx, Odt, Epub, Xlsx, Pptx, Rtf, Html, Ipynb };

// In the order the unsupported-extension message lists them.
inline constexpr std::array<std::string_view, 9> FORMAT_NAMES = {
    "docx", "odt", "epub", "xlsx", "pptx", "rtf", "html", "htm", "ipynb"};

// The format a name selects; "htm" and "html" both select Html. Exact match.
constexpr std::optional<Format> format_from_name(std::string_view name) noexcept {
    constexpr std::array<Format, 9> formats = {Format::Docx, Format::Odt,  Format::Epub,
                                               Format::Xlsx, Format::Pptx, Format::Rtf,
                                               Format::Html, Format::Html, Format::Ipynb};
    for (std::size_t i = 0; i < FORMAT_NAMES.size(); ++i) {
        if (FORMAT_NAMES[i] == name) return formats[i];
    }
    return std::nullopt;
}

// The name of the extractor a format selects: the lower-case name that
// selects it ("html" for both HTML names).
constexpr std::string_view format_name(Format format) noexcept {
    switch (format) {
        case Format::Docx: return "docx";
        case Format::Odt: return "odt";
        case Format::Epub: return "epub";
        case Format::Xlsx: return "xlsx";
        case Format::Pptx: return "pptx";
        case Format::Rtf: return "rtf";
        case Format::Html: return "html";
        case Format::Ipynb: return "ipynb";
    }
    return "";
}

}  // namespace docsift
