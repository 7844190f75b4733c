// Throughput of the XML pull reader on the two shapes of XML the extractors
// read most: a large WordprocessingML body (many short elements, many
// attributes, short runs of text) and a large XHTML chapter (longer text,
// inline markup, references). Next to it, when available, pugixml parsing
// the same bytes in place with its default flags, the fastest general DOM
// parser we know of: once with the per-iteration copy of the input left out
// of the timing and once with it included.
//
// The inputs are generated here, deterministically, at about 64 MB each.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

#ifdef DOCSIFT_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

// 64 MiB, or 67,108,864 bytes. The generators check the size between whole blocks, so their texts
// end a little above it.
constexpr std::size_t TARGET_BYTES = 64u << 20;

// A small linear congruential generator: the same document on every run.
class Lcg {
public:
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the upper 31 bits of the state, because the low bits of such a generator
        // repeat after short periods. The result runs from 0 to bound - 1, and `bound` must not be
        // 0.
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    // Each maker constructs its own generator from this fixed seed, so neither text depends on
    // whether the other was built first.
    std::uint64_t state_ = 42;
};

// Some words hold multi-byte UTF-8, so the text is not pure ASCII. The literal split before the
// last "e" ends the hex escape there; joined, the "e" would be read as one more hex digit.
constexpr std::string_view WORDS[] = {
    "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do",
    "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "\xC3\xA9t\xC3\xA9",
    "na\xC3\xAFve", "\xE2\x80\x94", "Stra\xC3\x9F" "e", "quarterly", "report", "revenue", "2024",
};

void append_words(std::string& out, Lcg& rng, std::uint32_t min_words, std::uint32_t spread) {
    // `spread` is the number of possible counts, not the largest one: 2 and 12 give 2 to 13 words.
    const std::uint32_t count = min_words + rng.next(spread);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += WORDS[rng.next(std::size(WORDS))];
    }
}

void append_docx_run(std::string& out, Lcg& rng) {
    out += "<w:r w:rsidRPr=\"00C47A1E\">";
    // Three of the four outcomes add run properties of different lengths, and the fourth leaves
    // the run bare.
    switch (rng.next(4)) {
        case 0:
            out += "<w:rPr><w:b/><w:bCs/></w:rPr>";
            break;
        case 1:
            out += "<w:rPr><w:i/><w:iCs/><w:sz w:val=\"24\"/></w:rPr>";
            break;
        case 2:
            out += "<w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Times New Roman\"/>"
                   "<w:color w:val=\"1F3864\"/></w:rPr>";
            break;
        default:
            break;
    }
    out += "<w:t xml:space=\"preserve\">";
    append_words(out, rng, 2, 12);
    // About one run in eight ends in a reference, so character data is not always one unbroken
    // piece.
    if (rng.next(8) == 0) out += " &amp; ";
    out += "</w:t></w:r>";
}

void append_docx_paragraph(std::string& out, Lcg& rng) {
    out += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00D4E5F6\" w:rsidP=\"00A1B2C3\">";
    if (rng.next(6) == 0) out += "<w:pPr><w:pStyle w:val=\"Heading2\"/><w:spacing w:before=\"240\" w:after=\"60\"/></w:pPr>";
    // One to five runs, each with its own properties and text element.
    const std::uint32_t runs = 1 + rng.next(5);
    for (std::uint32_t r = 0; r < runs; ++r) append_docx_run(out, rng);
    if (rng.next(10) == 0) {
        out += "<w:hyperlink r:id=\"rId";
        // The relationship numbers run from 10 to 99, so the attribute value keeps its length.
        out += std::to_string(10 + rng.next(90));
        out += "\" w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>";
        append_words(out, rng, 1, 3);
        out += "</w:t></w:r></w:hyperlink>";
    }
    out += "</w:p>\n";
}

std::string make_docx_body() {
    Lcg rng;
    std::string out;
    // The extra 64 KiB leaves room for the last block, which is appended whole after the size was
    // last found below the target, so the string need not grow and copy itself.
    out.reserve(TARGET_BYTES + (1u << 16));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
    // Testing the size between blocks means no element is cut off, and the closing tags below
    // always leave the document well formed.
    while (out.size() < TARGET_BYTES) {
        // About one block in twenty is a table of 2 to 5 rows with three cells each. Its cells
        // reuse the paragraph maker, which nests the same markup deeper.
        if (rng.next(20) == 0) {
            out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
            const std::uint32_t rows = 2 + rng.next(4);
            for (std::uint32_t r = 0; r < rows; ++r) {
                out += "<w:tr>";
                for (int c = 0; c < 3; ++c) {
                    out += "<w:tc><w:tcPr><w:tcW w:w=\"3005\" w:type=\"dxa\"/></w:tcPr>";
                    append_docx_paragraph(out, rng);
                    out += "</w:tc>";
                }
                out += "</w:tr>";
            }
            out += "</w:tbl>";
        } else {
            append_docx_paragraph(out, rng);
        }
    }
    out += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
    return out;
}

std::string make_xhtml() {
    Lcg rng;
    std::string out;
    out.reserve(TARGET_BYTES + (1u << 16));
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
           "<head><title>Chapter</title><link rel=\"stylesheet\" type=\"text/css\" href=\"../Styles/style.css\"/></head>\n"
           "<body>\n";
    std::uint32_t section = 0;
    while (out.size() < TARGET_BYTES) {
        out += "<section epub:type=\"chapter\" id=\"s";
        // Counting up from 1 gives each section an id of its own: s1, s2 and so on.
        out += std::to_string(++section);
        out += "\">\n<h2 class=\"title\">";
        append_words(out, rng, 2, 4);
        out += "</h2>\n";
        const std::uint32_t paragraphs = 3 + rng.next(6);
        for (std::uint32_t p = 0; p < paragraphs; ++p) {
            out += "<p class=\"body\">";
            // 20 to 79 words, far longer stretches of text than the 2 to 13 of a docx run.
            append_words(out, rng, 20, 60);
            // The opening quote is written as a numeric or a named reference with equal chance, so
            // both forms have to be resolved when references are.
            out += rng.next(2) ? " &#8220;<em>" : " &ldquo;<em>";
            append_words(out, rng, 1, 4);
            out += "</em>&rdquo; ";
            append_words(out, rng, 5, 30);
            if (rng.next(4) == 0) {
                out += " <a href=\"chapter2.xhtml#note";
                out += std::to_string(rng.next(100));
                out += "\">see note</a>";
            }
            out += " &amp; <strong>";
            append_words(out, rng, 1, 3);
            out += "</strong>.<br/>\n";
            append_words(out, rng, 5, 20);
            out += "</p>\n";
        }
        // About one section in five also gets a list and a small table, for short elements among
        // the long text.
        if (rng.next(5) == 0) {
            out += "<ul>\n";
            for (int i = 0; i < 4; ++i) {
                out += "  <li>";
                append_words(out, rng, 2, 8);
                out += "</li>\n";
            }
            out += "</ul>\n<table><tr><th>Name</th><th>Value</th></tr><tr><td>";
            append_words(out, rng, 1, 3);
            out += "</td><td>42</td></tr></table>\n";
        }
        out += "</section>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

// The text is built on the first call and shared by the benchmarks that use it. They call this
// before their timing loop starts, so generating it is not measured.
const std::string& docx_body() {
    static const std::string text = make_docx_body();
    return text;
}

const std::string& xhtml() {
    static const std::string text = make_xhtml();
    return text;
}

// Pulls every event and touches what an extractor touches: the local name
// of elements and the bytes of text and references.
void pull_events(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // A reader is used up by one pass, so each iteration starts a new one over the same text.
        docsift::XmlReader reader(text);
        std::size_t events = 0;
        std::size_t text_bytes = 0;
        for (;;) {
            const docsift::XmlEvent event = reader.next();
            ++events;
            // Eof and Error both end the pass, and the event that ended it is already in the
            // count.
            if (event.kind == docsift::XmlEventKind::Eof || event.kind == docsift::XmlEventKind::Error) break;
            text_bytes += event.text.size() + event.local().size();
        }
        // Without these the compiler could see that the sums are unused and drop the work being
        // measured.
        benchmark::DoNotOptimize(events);
        benchmark::DoNotOptimize(text_bytes);
        // Each iteration sets the same value again, as the text does not change, so the counter is
        // events per pass and not a total.
        state.counters["events"] = static_cast<double>(events);
    }
    // The library divides these bytes by the measured time to report throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// As pull_events, and also walks every attribute of every element and
// resolves every reference, which is the most an extractor ever does.
void pull_events_and_attributes(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        docsift::XmlReader reader(text);
        std::size_t bytes = 0;
        for (;;) {
            const docsift::XmlEvent event = reader.next();
            if (event.kind == docsift::XmlEventKind::Eof || event.kind == docsift::XmlEventKind::Error) break;
            // In XML only start tags and empty-element tags carry attributes, so other events skip
            // the walk.
            if (event.kind == docsift::XmlEventKind::Start || event.kind == docsift::XmlEventKind::Empty) {
                docsift::XmlAttributeIterator attributes(event.attributes);
                docsift::XmlAttribute attribute;
                while (attributes.next(attribute)) bytes += attribute.raw_value.size();
            } else if (event.kind == docsift::XmlEventKind::Reference) {
                // The XHTML entity lookup is passed for both inputs, since names such as &ldquo;
                // are not among XML's five predefined ones. A reference that does not resolve adds
                // nothing to the sum.
                if (const auto resolved = docsift::resolve_reference(event.text, docsift::xhtml_entity))
                    bytes += resolved->view().size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The two texts are each run through both ways of pulling, so the gap between a pair of results is
// the cost of attributes and references.
void BM_XmlReader_Docx(benchmark::State& state) { pull_events(state, docx_body()); }
void BM_XmlReader_Xhtml(benchmark::State& state) { pull_events(state, xhtml()); }
void BM_XmlReaderAttributes_Docx(benchmark::State& state) { pull_events_and_attributes(state, docx_body()); }
void BM_XmlReaderAttributes_Xhtml(benchmark::State& state) { pull_events_and_attributes(state, xhtml()); }

BENCHMARK(BM_XmlReader_Docx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReader_Xhtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReaderAttributes_Docx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReaderAttributes_Xhtml)->Unit(benchmark::kMillisecond);

#ifdef DOCSIFT_HAVE_PUGIXML
// In-place parsing overwrites the buffer, so each iteration parses a fresh
// copy; `time_copy` says whether that copy counts.
void pugixml_inplace(benchmark::State& state, const std::string& text, bool time_copy) {
    // Allocated once outside the loop, so neither variant times the allocation.
    std::vector<char> buffer(text.size());
    for (auto _ : state) {
        if (!time_copy) state.PauseTiming();
        std::memcpy(buffer.data(), text.data(), text.size());
        if (!time_copy) state.ResumeTiming();
        // The parsed tree points into `buffer`, so it must not outlive it or be used after the
        // next copy. Declared inside the loop, it is destroyed on each pass, and that time is
        // measured too.
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_buffer_inplace(buffer.data(), buffer.size());
        if (!result) state.SkipWithError(result.description());
        benchmark::DoNotOptimize(document.first_child());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The flag at the end is `time_copy`: false leaves the copy out of the timing, true counts it.
void BM_PugixmlInplace_Docx(benchmark::State& state) { pugixml_inplace(state, docx_body(), false); }
void BM_PugixmlInplace_Xhtml(benchmark::State& state) { pugixml_inplace(state, xhtml(), false); }
void BM_PugixmlInplaceWithCopy_Docx(benchmark::State& state) { pugixml_inplace(state, docx_body(), true); }
void BM_PugixmlInplaceWithCopy_Xhtml(benchmark::State& state) { pugixml_inplace(state, xhtml(), true); }

BENCHMARK(BM_PugixmlInplace_Docx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlInplace_Xhtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlInplaceWithCopy_Docx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlInplaceWithCopy_Xhtml)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
