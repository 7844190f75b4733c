// Fuzzes the XML pull reader and the helpers the extractors call on its
// events. Property checked: on any bytes, pulling every event (iterating the
// attributes of every element, looking up attribute values and resolving
// every reference with both entity tables) never crashes, never reads
// outside the input, and ends in Eof or Error after at most one event per
// input byte (plus the final one), so the work is linear in the input;
// every view an event or attribute carries lies inside the input, a Text
// event is never empty, Eof and Error repeat once reached, an error's
// position lies within the input and its description is one non-empty line,
// and a resolved reference is at most four bytes. Beside it, a second
// reader tries take_leaf before every event, with the names "v" and "t",
// and then take_text_and_end: what it takes must be the events the first
// reader then gives, and every other event of the two must be the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool inside(std::string_view view, std::string_view whole) {
    if (view.empty()) return true;
    return view.data() >= whole.data() && view.data() + view.size() <= whole.data() + whole.size();
}

bool same_event(const docsift::XmlEvent& a, const docsift::XmlEvent& b) {
    const auto same_view = [](std::string_view x, std::string_view y) {
        return x.data() == y.data() && x.size() == y.size();
    };
    return a.kind == b.kind && same_view(a.name, b.name) && same_view(a.text, b.text) &&
           same_view(a.attributes, b.attributes);
}

void check_take_leaf(std::string_view text) {
    using namespace docsift;
    XmlReader plain(text);
    XmlReader taking(text);
    for (;;) {
        std::string_view leaf;
        for (const std::string_view name : {std::string_view("v"), std::string_view("t")}) {
            if (!taking.take_leaf(name, leaf)) continue;
            const XmlEvent start = plain.next();
            check(start.kind == XmlEventKind::Start && start.name == name && start.attributes.empty());
            const XmlEvent content = plain.next();
            check(content.kind == XmlEventKind::Text && content.text.data() == leaf.data() &&
                  content.text.size() == leaf.size());
            const XmlEvent end = plain.next();
            check(end.kind == XmlEventKind::End && end.name == name);
        }
        if (taking.take_text_and_end(leaf)) {
            const XmlEvent content = plain.next();
            check(content.kind == XmlEventKind::Text && content.text.data() == leaf.data() &&
                  content.text.size() == leaf.size());
            check(plain.next().kind == XmlEventKind::End);
        }
        const XmlEvent expected = plain.next();
        check(same_event(taking.next(), expected));
        if (expected.kind == XmlEventKind::Eof || expected.kind == XmlEventKind::Error) {
            if (expected.kind == XmlEventKind::Error) check(taking.error_position() == plain.error_position());
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace docsift;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_take_leaf(text);
    XmlReader reader(text);
    std::size_t events = 0;
    for (;;) {
        const XmlEvent event = reader.next();
        ++events;
        check(events <= size + 1);
        check(inside(event.name, text) && inside(event.text, text) && inside(event.attributes, text));
        switch (event.kind) {
            case XmlEventKind::Start:
            case XmlEventKind::Empty: {
                check(!event.name.empty());
                XmlAttributeIterator attributes(event.attributes);
                XmlAttribute attribute;
                std::size_t count = 0;
                std::string_view first_local;
                while (attributes.next(attribute)) {
                    check(++count <= event.attributes.size());
                    check(!attribute.name.empty());
                    check(inside(attribute.name, event.attributes) && inside(attribute.raw_value, event.attributes));
                    if (count == 1) first_local = local_name(attribute.name);
                    (void)unescape_attribute(attribute.raw_value);
                }
                (void)attribute_value(event, first_local);
                (void)attribute_value(event, "id");
                break;
            }
            case XmlEventKind::End:
                check(!event.name.empty());
                break;
            case XmlEventKind::Text:
                check(!event.text.empty());
                break;
            case XmlEventKind::Reference:
                for (const EntityTable table : {EntityTable(predefined_entity), EntityTable(xhtml_entity)}) {
                    if (const auto resolved = resolve_reference(event.text, table)) {
                        check(!resolved->view().empty() && resolved->view().size() <= 4);
                    }
                }
                break;
            case XmlEventKind::Error:
                check(reader.error_position() <= size);
                check(!reader.error_description().empty());
                check(reader.error_description().find('\n') == std::string_view::npos);
                check(reader.next().kind == XmlEventKind::Error);
                return 0;
            case XmlEventKind::Eof:
                check(reader.next().kind == XmlEventKind::Eof);
                return 0;
            default:
                break;
        }
    }
}
