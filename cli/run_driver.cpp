#include "run_driver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "docsift/extract.h"

namespace docsift {

namespace {

// The sequence at bytes[i]: its width when it is valid UTF-8, else 0 with
// `skip` set to the bytes that one U+FFFD stands for.
std::size_t valid_sequence_width(std::string_view bytes, std::size_t i, std::size_t& skip) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) return 1;
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        width = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        width = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        width = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    }
    // Length of the valid part of the sequence starting here.
    std::size_t good = width == 0 ? 0 : 1;
    if (width > 1 && i + 1 < bytes.size() && at(i + 1) >= lo && at(i + 1) <= hi) {
        good = 2;
        while (good < width && i + good < bytes.size() && (at(i + good) & 0xC0) == 0x80) ++good;
    }
    if (width != 0 && good == width) return width;
    skip = good == 0 ? 1 : good;
    return 0;
}

}  // namespace

// (The library's append_repaired_utf8 does the same, but this program may
// include only the library's public header.)
std::string display_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t skip = 0;
        if (const std::size_t width = valid_sequence_width(bytes, i, skip)) {
            out.append(bytes.substr(i, width));
            i += width;
        } else {
            out.append("\xEF\xBF\xBD");
            i += skip;
        }
    }
    return out;
}

bool is_utf8_text(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t skip = 0;
        const std::size_t width = valid_sequence_width(bytes, i, skip);
        if (width == 0) return false;
        i += width;
    }
    return true;
}

std::string os_error(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Grows `data` to hold `capacity` bytes. A large buffer is first advised to
// the kernel as wanting huge pages: with 4 KiB pages, the page faults of
// filling a big file's buffer cost more than reading it. (The library's
// buffer_memory.h does the same for its buffers; it is not public.)
void grow_file_buffer(std::string& data, std::size_t capacity) {
    if (capacity < HUGE_PAGE) {
        data.reserve(capacity);
        return;
    }
    std::string grown;
    grown.reserve(capacity);
#if defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(grown.data());
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + grown.capacity()) & ~(HUGE_PAGE - 1);
    // Only advice: without huge pages the memory is ordinary memory.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    grown.append(data);
    data.swap(grown);
}

// Maps the pages that the first `size` bytes of a small file buffer will
// fill, in one call: cheaper than taking one page fault per 4 KiB page as
// read() fills them (a large buffer has huge pages instead). Only a
// request: where it fails, the pages come one fault at a time. (The
// library's populate_pages does the same; it is not public.)
void populate_file_buffer([[maybe_unused]] std::string& data, [[maybe_unused]] std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || (page & (page - 1)) != 0 || size > data.capacity()) return;
    const auto mask = static_cast<std::uintptr_t>(page) - 1;
    const auto begin = reinterpret_cast<std::uintptr_t>(data.data());
    const std::uintptr_t first = (begin + mask) & ~mask;
    const std::uintptr_t last = (begin + size) & ~mask;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

void print_error_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

ExtractResult extract_format(Format format, ByteView bytes, const ExtractLimits& limits) {
    switch (format) {
        case Format::Docx: return extract_docx(bytes, limits);
        case Format::Odt: return extract_odt(bytes, limits);
        case Format::Epub: return extract_epub(bytes, limits);
        case Format::Xlsx: return extract_xlsx(bytes, limits);
        case Format::Pptx: return extract_pptx(bytes, limits);
        case Format::Rtf: return extract_rtf(bytes);
        case Format::Html: return extract_html(bytes);
        case Format::Ipynb: return extract_ipynb(bytes);
    }
    return Unexpected(ExtractError{"unknown format"});
}

Expected<std::string, int> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unexpected(errno);
    std::string data;
    struct stat st {};
    // The size is only a hint for the first allocation: the file may be a
    // pipe or change while it is read, so reading goes on until end of file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Room past the size lets the read that finds the end of the file
        // happen without growing the buffer once more.
        const auto size = static_cast<std::size_t>(st.st_size);
        grow_file_buffer(data, size + 65536);
        if (size < HUGE_PAGE) populate_file_buffer(data, size);
    }
    for (;;) {
        if (data.capacity() - data.size() < 65536) {
            grow_file_buffer(data, std::max<std::size_t>(data.capacity() * 2, data.size() + 65536));
        }
        const std::size_t used = data.size();
        const std::size_t room = data.capacity();
        ssize_t got = 0;
        int read_error = 0;
        // Reads into the spare capacity without zero-filling it first.
        data.resize_and_overwrite(room, [&](char* buffer, std::size_t) {
            got = ::read(fd, buffer + used, room - used);
            read_error = errno;
            return got > 0 ? used + static_cast<std::size_t>(got) : used;
        });
        if (got < 0) {
            if (read_error == EINTR) continue;
            ::close(fd);
            return Unexpected(read_error);
        }
        if (got == 0) break;
    }
    ::close(fd);
    return data;
}

Expected<std::string, std::string> read_whole_file(const std::string& path) {
    auto data = read_file(path);
    if (!data) return Unexpected(os_error(data.error()));
    return std::move(*data);
}

WriteOutcome write_all(int fd, std::string_view text, int& error_number) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) return WriteOutcome::ReaderGone;
            error_number = errno;
            return WriteOutcome::Failed;
        }
        if (put == 0) {
            error_number = 0;
            return WriteOutcome::Failed;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return WriteOutcome::Written;
}

std::string write_failure_line(int error_number) {
    return "error: failed to write output: " +
           (error_number != 0 ? os_error(error_number) : std::string("failed to write whole buffer")) + "\n";
}

std::optional<std::string_view> path_extension(std::string_view path) noexcept {
    // The last component, ignoring empty components (from repeated or
    // trailing separators) and "." components.
    std::string_view name;
    bool found = false;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(pos, slash - pos);
        if (!component.empty() && component != ".") {
            name = component;
            found = true;
        }
        pos = slash + 1;
    }
    if (!found || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

Expected<Format, std::string> resolve_format(const Args& args) {
    if (args.format) {
        if (const auto format = format_from_name(*args.format)) return *format;
        return Unexpected("error: unsupported format '" + *args.format + "'\n");
    }
    const auto extension = path_extension(args.path);
    if (!extension || !is_utf8_text(*extension)) {
        return Unexpected("error: " + display_lossy(args.path) +
                               " has no file extension; use --format to specify one\n");
    }
    // ASCII lower-casing of our own: common/ascii.h is not public.
    std::string lowered(*extension);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (const auto format = format_from_name(lowered)) return *format;
    std::string supported;
    for (const std::string_view name : FORMAT_NAMES) {
        if (!supported.empty()) supported += ", ";
        supported += name;
    }
    return Unexpected("error: unsupported extension '." + std::string(*extension) +
                           "' (supported: " + supported + "); use --format to override\n");
}

std::string extraction_failure_line(std::string_view message) {
    const bool cap_hint = message.find("decompression cap") != std::string_view::npos;
    return "error: extraction failed: " + std::string(message) +
           (cap_hint ? "; pass --max-entry-bytes N to raise the cap\n" : "\n");
}

ExtractLimits limits_for(const Args& args) {
    return args.service_limits ? ExtractLimits::service() : ExtractLimits::defaults(args.max_entry_bytes);
}

DocumentResult extract_document(const Args& args, const ExtractLimits& limits) {
    DocumentResult result;
    const auto format = resolve_format(args);
    if (!format) {
        result.text = Unexpected(format.error());
        return result;
    }
    result.format = *format;
    Expected<std::string, std::string> bytes;
    try {
        bytes = read_whole_file(args.path);
    } catch (const std::bad_alloc&) {
        bytes = Unexpected(std::string("out of memory"));
    }
    if (!bytes) {
        result.text = Unexpected("error: failed to read " + display_lossy(args.path) + ": " + bytes.error() + "\n");
        return result;
    }
    result.input_bytes = bytes->size();
    // The extractors report running out of memory as the error "out of
    // memory": the caps bound what they build, but the machine (or an
    // address-space limit) may still have less memory than the caps allow.
    const ByteView input(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    ExtractResult text = extract_format(*format, input, limits);
    if (!text) {
        result.text = Unexpected(extraction_failure_line(text.error().message));
        return result;
    }
    result.text = std::move(*text);
    return result;
}

int run(const Args& args) {
    const DocumentResult document = extract_document(args, limits_for(args));
    if (!document.text) {
        print_error_line(document.text.error());
        return 1;
    }
    int error_number = 0;
    switch (write_all(STDOUT_FILENO, *document.text, error_number)) {
        case WriteOutcome::Written:
        case WriteOutcome::ReaderGone: return 0;
        case WriteOutcome::Failed: break;
    }
    print_error_line(write_failure_line(error_number));
    return 1;
}

}  // namespace docsift
