// EPUB extraction: META-INF/container.xml names the package document, whose
// manifest maps item ids to content documents and whose spine lists them in
// reading order. Each content document of the spine is read as bytes,
// decoded to UTF-8, converted by the XHTML converter and cleaned up on its
// own; the documents are joined by blank lines.
//
// Only the container and the package document are mandatory: a content
// document that is missing, of another media type, unreadable or
// undecodable is passed over quietly. The archive is opened once; every
// entry is still read under the per-entry and ratio caps.
#include "zip_formats/epub/epub_extractor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/buffer_memory.h"
#include "common/charsets.h"
#include "common/checks.h"
#include "common/out_of_memory.h"
#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "zip_formats/epub/xhtml_converter.h"
#include "zip_formats/package/opc.h"
#include "zip_formats/package/part_memo.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

constexpr std::string_view CONTAINER_NAME = "META-INF/container.xml";

// Zero-byte test: share of zero bytes in the first bytes that marks UTF-16
// written without a byte-order mark.
constexpr std::size_t ZERO_SAMPLE_BYTES = 512;
constexpr std::size_t ZERO_PERCENT = 30;
// Where an encoding declaration is looked for.
constexpr std::size_t DECLARATION_HEAD_BYTES = 256;

// ---- Entry names ----------------------------------------------------------

std::string_view without_leading_dot_slashes(std::string_view name) noexcept {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

std::string_view last_segment(std::string_view name) noexcept {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// ---- Content-document decoding --------------------------------------------

enum class Decoder : std::uint8_t { Utf16Le, Utf16Be, Latin1, Windows1252 };

std::optional<Decoder> decoder_for_label(std::string_view label) noexcept {
    if (label == "utf16" || label == "utf-16" || label == "utf16le" || label == "utf-16le") {
        return Decoder::Utf16Le;
    }
    if (label == "utf16be" || label == "utf-16be") return Decoder::Utf16Be;
    if (label == "latin1" || label == "latin-1" || label == "iso-8859-1") return Decoder::Latin1;
    if (label == "cp1252" || label == "cp-1252" || label == "windows-1252") {
        return Decoder::Windows1252;
    }
    return std::nullopt;
}

// Strict UTF-16: an even byte count, surrogates only in pairs.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    // Every code unit becomes at most three bytes, a pair at most four.
    out.reserve(bytes.size() / 2 * 3);
    const auto unit_at = [&](std::size_t i) -> char32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (char32_t(b0) << 8) | b1 : (char32_t(b1) << 8) | b0;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = unit_at(i);
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            append_utf8(out, unit);
        } else {
            if (unit > 0xDBFF || i + 2 >= bytes.size()) return std::nullopt;
            const char32_t low = unit_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        }
    }
    return out;
}

// Latin-1, or Windows-1252 when `windows` is set; neither can fail.
std::string decode_single_byte(std::string_view bytes, bool windows) {
    std::string out;
    out.reserve(bytes.size());
    append_single_byte_text(out, bytes, windows);
    return out;
}

// The decoder named by an "encoding" or "charset" declaration near the start
// of the document, if any names one of the supported encodings.
std::optional<Decoder> declared_decoder(std::string_view bytes) {
    std::string head;
    head.reserve(DECLARATION_HEAD_BYTES);
    for (const char c : bytes.substr(0, DECLARATION_HEAD_BYTES)) {
        if (c != '\0') head.push_back(ascii_lower(c));
    }
    std::size_t value = std::string::npos;
    if (const std::size_t at = head.find("encoding"); at != std::string::npos) value = at + 8;
    if (const std::size_t at = head.find("charset"); at != std::string::npos) {
        value = std::min(value, at + 7);
    }
    if (value == std::string::npos) return std::nullopt;
    while (value < head.size()) {
        const char c = head[value];
        if (c != '\t' && c != ' ' && c != '"' && c != '\'' && c != '=') break;
        ++value;
    }
    std::size_t end = value;
    while (end < head.size()) {
        const char c = head[end];
        const bool label_char =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!label_char) break;
        ++end;
    }
    return decoder_for_label(std::string_view(head).substr(value, end - value));
}

// ---- Container and package document --------------------------------------

Unexpected<ExtractError> fail(std::string_view prefix, std::string_view description) {
    std::string message(prefix);
    message.append(description);
    return Unexpected(ExtractError{std::move(message)});
}

// The full-path of the container's first rootfile that has one.
Expected<std::string, ExtractError> read_rootfile_path(std::string_view container) {
    XmlReader reader(container);
    for (;;) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
            case XmlEventKind::Empty:
                if (event.local() == "rootfile") {
                    if (std::optional<std::string> path = attribute_value(event, "full-path")) {
                        return std::move(*path);
                    }
                }
                break;
            case XmlEventKind::Error:
                return fail("epub: container.xml parse error: ", reader.error_description());
            case XmlEventKind::Eof:
                return Unexpected(
                    ExtractError{"epub: no <rootfile full-path> in container.xml"});
            default:
                break;
        }
    }
}

struct ManifestItem {
    std::string href;
    std::string media_type;
};

struct PackageDocument {
    // Ordered, so that no choice of ids makes insertions or look-ups slow.
    std::map<std::string, ManifestItem, std::less<>> manifest;
    // Idrefs in reading order, duplicates kept.
    std::vector<std::string> spine;
};

// Manifest items and spine references, from wherever they stand in the
// document; a parse error anywhere fails the whole document.
Expected<PackageDocument, ExtractError> read_package_document(std::string_view text) {
    PackageDocument document;
    XmlReader reader(text);
    for (;;) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::Eof) return document;
        if (event.kind == XmlEventKind::Error) {
            return fail("epub: OPF parse error: ", reader.error_description());
        }
        if (event.kind != XmlEventKind::Start && event.kind != XmlEventKind::Empty) continue;
        const std::string_view name = event.local();
        if (name == "itemref") {
            const std::optional<std::string> linear = attribute_value(event, "linear");
            if (linear && *linear == "no") continue;
            if (std::optional<std::string> idref = attribute_value(event, "idref")) {
                document.spine.push_back(std::move(*idref));
            }
        } else if (name == "item") {
            std::optional<std::string> id = attribute_value(event, "id");
            std::optional<std::string> href = attribute_value(event, "href");
            std::optional<std::string> media_type = attribute_value(event, "media-type");
            if (id && href && media_type) {
                document.manifest.insert_or_assign(
                    std::move(*id), ManifestItem{std::move(*href), std::move(*media_type)});
            }
        }
    }
}

bool is_content_media_type(std::string_view media_type) noexcept {
    return media_type == "application/xhtml+xml" || media_type == "text/html";
}

}  // namespace

std::optional<std::string> find_entry_name(const ZipArchive& archive, std::string_view wanted) {
    if (archive.find(wanted)) return std::string(wanted);

    const std::string_view normalised = without_leading_dot_slashes(wanted);
    for (std::size_t i = 0; i < archive.size(); ++i) {
        const std::string_view name = archive.name(i);
        if (equals_ignoring_ascii_case(without_leading_dot_slashes(name), normalised)) {
            return std::string(name);
        }
    }

    const std::string_view file_name = last_segment(wanted);
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        if (!equals_ignoring_ascii_case(last_segment(archive.name(i)), file_name)) continue;
        if (match) return std::nullopt;  // ambiguous
        match = i;
    }
    if (!match) return std::nullopt;
    return std::string(archive.name(*match));
}

std::optional<std::string> find_entry_name(ByteView package, std::string_view wanted) {
    const auto archive = ZipArchive::open(package);
    if (!archive) return std::nullopt;
    return find_entry_name(*archive, wanted);
}

std::optional<std::string> decode_content_document(std::string bytes) {
    const std::string_view b = bytes;
    const std::size_t n = b.size();

    if (n >= 2) {
        if (b.starts_with("\xFE\xFF")) return decode_utf16(b.substr(2), true);
        if (b.starts_with("\xFF\xFE")) return decode_utf16(b.substr(2), false);
    }

    const std::string_view sample = b.substr(0, ZERO_SAMPLE_BYTES);
    std::size_t zeros = 0;
    std::size_t odd_zeros = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] != '\0') continue;
        ++zeros;
        if (i % 2 == 1) ++odd_zeros;
    }
    if (n >= 4 && zeros * 100 >= sample.size() * ZERO_PERCENT) {
        // Zeros mostly at even offsets are the high bytes of big-endian
        // ASCII; an odd trailing byte is left out.
        const bool big_endian = odd_zeros * 2 < zeros;
        if (auto text = decode_utf16(b.substr(0, n - n % 2), big_endian)) return text;
    }

    if (is_valid_utf8(b)) return bytes;

    const std::optional<Decoder> decoder = declared_decoder(b);
    if (!decoder) return std::nullopt;
    switch (*decoder) {
        case Decoder::Utf16Le: return decode_utf16(b, false);
        case Decoder::Utf16Be: return decode_utf16(b, true);
        case Decoder::Latin1: return decode_single_byte(b, false);
        case Decoder::Windows1252: return decode_single_byte(b, true);
    }
    return std::nullopt;
}

namespace {

ExtractResult epub_text(ByteView package, const ExtractLimits& limits) {
    // A package that cannot be opened fails the container read with this
    // same message, so failing here is what reading the container gives.
    const auto archive = open_package(package);
    if (!archive) return Unexpected(archive.error());

    const std::string container_name =
        find_entry_name(*archive, CONTAINER_NAME).value_or(std::string(CONTAINER_NAME));
    const auto container = read_entry_text(*archive, container_name, limits);
    if (!container) return Unexpected(container.error());
    const auto full_path = read_rootfile_path(*container);
    if (!full_path) return Unexpected(full_path.error());

    const std::string package_path = resolve_part_path("", *full_path);
    const std::string package_name = find_entry_name(*archive, package_path).value_or(package_path);
    const auto opf = read_entry_text(*archive, package_name, limits);
    if (!opf) return Unexpected(opf.error());
    const auto document = read_package_document(*opf);
    if (!document) return Unexpected(document.error());

    const std::size_t slash = package_name.rfind('/');
    const std::string_view directory =
        slash == std::string::npos ? std::string_view() : std::string_view(package_name).substr(0, slash);

    const std::uint64_t cap = limits.max_output_bytes.value_or(UINT64_MAX);
    std::string total;
    // A document's text depends on its bytes and the cap alone, so a
    // document that the spine names again is copied from where its text
    // already stands in the total.
    PartMemo<> converted;
    // Bytes of separators left out of the total (see below).
    std::uint64_t left_out = 0;
    for (const std::string& idref : document->spine) {
        const auto item = document->manifest.find(idref);
        if (item == document->manifest.end()) continue;
        if (!is_content_media_type(item->second.media_type)) continue;
        // The href is an entry name as written: no percent-decoding, no
        // fragment removal, no case-insensitive lookup.
        const std::string name = resolve_part_path(directory, item->second.href);
        const std::optional<PartKey> key = part_key(*archive, name);
        if (!key) continue;
        const auto [seen, first] = converted.try_emplace(*key);
        PartOutcome& outcome = seen->second;
        if (first) {
            auto bytes = read_entry_bytes(*archive, name, limits);
            std::optional<std::string> text;
            if (bytes) text = decode_content_document(std::move(*bytes));
            if (!text) continue;
            // Each document is converted straight into the total and cleaned
            // up there; decoding leaves valid UTF-8 only.
            const std::size_t at = total.size();
            append_xhtml_text_of_utf8(total, *text, limits.max_output_bytes);
            finalize_text_from(total, at);
            outcome = {PartOutcome::Kind::Converted, at, total.size() - at};
            ensure_room(total, 2);
        } else if (outcome.kind == PartOutcome::Kind::Converted) {
            append_again(total, outcome.at, outcome.length);
        } else {
            continue;
        }
        // Each document's text is cleaned up already: trimmed, with no run
        // of three line feeds. Joined by blank lines, and with no separator
        // after a document that gave no text, the total is clean too but for
        // the blank line after the last document. A separator left out still
        // counts towards the cap, as it would if it stood in the total and
        // were folded away at the end.
        if (outcome.length != 0) {
            total.append("\n\n");
        } else {
            left_out += 2;
        }
        // The document that crossed the cap is kept; later ones are not read.
        if (total.size() + left_out > cap) break;
    }
    if (total.ends_with("\n\n")) total.resize(total.size() - 2);
    DOCSIFT_CHECK(finalize_text(std::string_view(total)) == total);
    return total;
}

}  // namespace

ExtractResult extract_epub(ByteView package, const ExtractLimits& limits) {
    return out_of_memory_as_error<ExtractResult>([&] { return epub_text(package, limits); });
}

}  // namespace docsift
