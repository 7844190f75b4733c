// Differential harness: the XML pull reader against libxml2.
//
// The reader is deliberately more lenient than XML 1.0 (several roots,
// elements left open, "--" in comments, undeclared entities as events of
// their own, no name or character checks), so the comparison runs one way
// for each outcome: whenever the reader reports an error, libxml2 must find
// the document not well-formed; and whenever libxml2 finds it well-formed,
// the reader must read it to the end and give the same sequence of element
// starts, attributes (name and unescaped value, in order), element ends (an
// empty element is both) and text between them, with references resolved by
// the predefined entity table and CDATA taken as text.
//
// What the reader leaves to its callers is done here as XML does it: text
// outside the root element is left out (libxml2 reports none), line ends in
// text are normalised, and so is the literal white space of an attribute
// value (each tab, line feed, carriage return or CR LF pair a space).
// Documents with a DOCTYPE are not compared: the reader skips internal
// subsets, libxml2 reads their entity declarations. libxml2 takes a NUL
// byte, which XML does not allow, for the end of the input, while the reader
// reads past it; both read the input up to its first NUL byte.
//
// libxml2 runs in SAX1 mode (no namespace processing: the reader reports
// qualified names and knows nothing of namespaces), with its size and depth
// limits lifted, every encoding declaration ignored (the reader reads UTF-8
// only) and references substituted (without that, SAX1 hands "&amp;" in an
// attribute value on as "&#38;"; with no DOCTYPE there is nothing else to
// substitute).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "common/ascii.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace {

// The sequence both sides are reduced to: "<name" for a start, ">name" for
// an end, "=text" for the text between two tags.
struct Sequence {
    std::vector<std::string> items;
    std::string pending_text;

    void flush_text() {
        if (pending_text.empty()) return;
        add('=', pending_text);
        pending_text.clear();
    }
    void start(std::string_view name) {
        flush_text();
        add('<', name);
    }
    void end(std::string_view name) {
        flush_text();
        add('>', name);
    }
    void attribute(std::string_view name, std::string_view value) {
        std::string& item = items.emplace_back(1, '@');
        item.append(name).append(1, '=').append(value);
    }
    // Appended rather than joined with operator+, which g++ 12 mistakes for
    // an overlapping copy.
    void add(char marker, std::string_view content) {
        std::string& item = items.emplace_back(1, marker);
        item.append(content);
    }
};

// XML's end-of-line handling: "\r\n" and a lone "\r" become "\n".
void append_normalised(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
}

// XML's attribute-value normalisation of the literal white space, which the
// reader leaves to its callers (references are expanded afterwards, so a
// "&#10;" stays a line feed).
std::string normalised_attribute(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    }
    return out;
}

void add_attributes(Sequence& sequence, const docsift::XmlEvent& element) {
    docsift::XmlAttributeIterator attributes(element.attributes);
    docsift::XmlAttribute attribute;
    while (attributes.next(attribute)) {
        const auto value = docsift::unescape_attribute(normalised_attribute(attribute.raw_value));
        sequence.attribute(attribute.name, value ? *value : "\x01not unescaped");
    }
}

// The reader's view; false when it reported an error.
bool read_with_reader(std::string_view text, Sequence& sequence) {
    docsift::XmlReader reader(text);
    std::size_t depth = 0;
    for (;;) {
        const docsift::XmlEvent event = reader.next();
        switch (event.kind) {
            case docsift::XmlEventKind::Start:
                sequence.start(event.name);
                add_attributes(sequence, event);
                ++depth;
                break;
            case docsift::XmlEventKind::Empty:
                sequence.start(event.name);
                add_attributes(sequence, event);
                sequence.end(event.name);
                break;
            case docsift::XmlEventKind::End:
                sequence.end(event.name);
                if (depth > 0) --depth;
                break;
            case docsift::XmlEventKind::Text:
            case docsift::XmlEventKind::CData:
                if (depth > 0) append_normalised(sequence.pending_text, event.text);
                break;
            case docsift::XmlEventKind::Reference:
                if (depth > 0) {
                    const auto resolved = docsift::resolve_reference(event.text, docsift::predefined_entity);
                    // An unresolvable reference is left marked, so that it
                    // differs from anything libxml2 delivers.
                    sequence.pending_text += resolved ? std::string(resolved->view()) : "\x01unresolved";
                }
                break;
            case docsift::XmlEventKind::Error:
                return false;
            case docsift::XmlEventKind::Eof:
                sequence.flush_text();
                return true;
            default:
                break;
        }
    }
}

void on_start(void* context, const xmlChar* name, const xmlChar** attributes) {
    auto* sequence = static_cast<Sequence*>(context);
    sequence->start(reinterpret_cast<const char*>(name));
    for (const xmlChar** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        sequence->attribute(reinterpret_cast<const char*>(a[0]), a[1] ? reinterpret_cast<const char*>(a[1]) : "");
    }
}
void on_end(void* context, const xmlChar* name) {
    static_cast<Sequence*>(context)->end(reinterpret_cast<const char*>(name));
}
void on_text(void* context, const xmlChar* text, int length) {
    static_cast<Sequence*>(context)->pending_text.append(reinterpret_cast<const char*>(text),
                                                         static_cast<std::size_t>(length));
}
void ignore_message(void*, const char*, ...) {}

// libxml2's view; false when the document is not well-formed.
bool read_with_libxml2(std::string_view text, Sequence& sequence) {
    static const bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, ignore_message);
        return true;
    }();
    (void)quiet;
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = on_start;
    handler.endElement = on_end;
    handler.characters = on_text;
    handler.ignorableWhitespace = on_text;
    handler.cdataBlock = on_text;
    handler.warning = ignore_message;
    handler.error = ignore_message;
    handler.fatalError = ignore_message;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) std::abort();
    xmlSAXHandlerPtr own_handler = context->sax;
    context->sax = &handler;
    context->userData = &sequence;
    // Read as UTF-8 whatever the first bytes or the declaration say.
    xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                      XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR |
                          XML_PARSE_NOWARNING);
    const bool well_formed = context->wellFormed != 0;
    context->sax = own_handler;
    xmlFreeParserCtxt(context);
    sequence.flush_text();
    return well_formed;
}

bool has_doctype(std::string_view text) {
    for (std::size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2)) {
        if (at + 2 < text.size() && docsift::ascii_lower(text[at + 2]) == 'd') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    if (text.size() > (1u << 24) || has_doctype(text)) return 0;
    Sequence ours;
    Sequence theirs;
    const bool ours_read = read_with_reader(text, ours);
    const bool well_formed = read_with_libxml2(text, theirs);
    if (!ours_read && well_formed) std::abort();
    if (well_formed && ours.items != theirs.items) std::abort();
    return 0;
}
