// The library's public header as a program that embeds it sees it: running
// out of memory comes back as an error value from every entry point, and the
// version macros say what the programs print.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

std::size_t address_space_in_use() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `extract` in a child process whose address space may grow by only
// `headroom` bytes. The child's exit status says what came back: 0 for the
// error value "out of memory", 1 for text, 2 for any other error. A thrown
// exception would end the child with a signal.
int status_under_memory_limit(const std::function<ExtractResult()>& extract, std::size_t headroom) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlim_t limit = address_space_in_use() + headroom;
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
        const ExtractResult result = extract();
        _exit(result ? 1 : result.error().message == "out of memory" ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PublicApi, RunningOutOfMemoryIsAnErrorValueFromEveryEntryPoint) {
    if (UNDER_ASAN) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    // 40 MiB of text each: under the 50 MiB cap of the single-file formats,
    // far over the 16 MiB the child may add.
    const std::size_t TEXT_BYTES = std::size_t{40} << 20;
    const std::string words = [&] {
        std::string text;
        text.reserve(TEXT_BYTES);
        while (text.size() < TEXT_BYTES) text += "lorem ipsum ";
        return text;
    }();
    const std::string html = "<p>" + words + "</p>";
    const std::string rtf = "{\\rtf1 " + words + "}";
    const std::string ipynb = R"({"cells":[{"cell_type":"markdown","source":")" + words + R"("}]})";
    const std::string docx = test::ZipBuilder()
                                 .add("word/document.xml",
                                      "<w:document><w:body><w:p><w:r><w:t>" + words +
                                          "</w:t></w:r></w:p></w:body></w:document>")
                                 .build();
    const std::string odt = test::ZipBuilder()
                                .add("content.xml", "<office:document-content><office:body><office:text><text:p>" +
                                                        words + "</text:p></office:text></office:body></office:document-content>")
                                .build();
    const std::string epub =
        test::ZipBuilder()
            .add("META-INF/container.xml",
                 R"(<container><rootfiles><rootfile full-path="p.opf"/></rootfiles></container>)")
            .add("p.opf",
                 R"(<package><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>)"
                 R"(<spine><itemref idref="c"/></spine></package>)")
            .add("c.xhtml", "<html><body><p>" + words + "</p></body></html>")
            .build();
    const std::string xlsx =
        test::ZipBuilder()
            .add("xl/workbook.xml", R"(<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>)")
            .add("xl/_rels/workbook.xml.rels",
                 R"(<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/></Relationships>)")
            .add("xl/worksheets/sheet1.xml",
                 R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>)" + words + "</t></is></c></row></sheetData></worksheet>")
            .build();
    const std::string pptx =
        test::ZipBuilder()
            .add("ppt/presentation.xml", R"(<presentation><sldIdLst><sldId r:id="r1"/></sldIdLst></presentation>)")
            .add("ppt/_rels/presentation.xml.rels",
                 R"(<Relationships><Relationship Id="r1" Target="slides/slide1.xml"/></Relationships>)")
            .add("ppt/slides/slide1.xml", "<sld><cSld><spTree><sp><txBody><a:p><a:r><a:t>" + words +
                                              "</a:t></a:r></a:p></txBody></sp></spTree></cSld></sld>")
            .build();

    const auto view = [](const std::string& bytes) { return test::bytes_of(bytes); };
    const ExtractLimits limits = ExtractLimits::defaults();
    const struct {
        const char* format;
        std::function<ExtractResult()> extract;
    } cases[] = {
        {"html", [&] { return extract_html(view(html)); }},
        {"rtf", [&] { return extract_rtf(view(rtf)); }},
        {"ipynb", [&] { return extract_ipynb(view(ipynb)); }},
        {"docx", [&] { return extract_docx(view(docx), limits); }},
        {"odt", [&] { return extract_odt(view(odt), limits); }},
        {"epub", [&] { return extract_epub(view(epub), limits); }},
        {"xlsx", [&] { return extract_xlsx(view(xlsx), limits); }},
        {"pptx", [&] { return extract_pptx(view(pptx), limits); }},
    };
    for (const auto& c : cases) {
        // Given room, each of them gives the text: the limit is what fails.
        EXPECT_EQ(status_under_memory_limit(c.extract, std::size_t{1} << 30), 1) << c.format;
        EXPECT_EQ(status_under_memory_limit(c.extract, std::size_t{16} << 20), 0) << c.format;
    }
}

TEST(PublicApi, VersionMacrosAreWhatTheProgramPrints) {
    EXPECT_EQ(DOCSIFT_VERSION_NUMBER,
              DOCSIFT_VERSION_MAJOR * 10000 + DOCSIFT_VERSION_MINOR * 100 + DOCSIFT_VERSION_PATCH);
    const auto run = test::run_docsift({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("docsift ") + DOCSIFT_VERSION_STRING + "\n");
}

}  // namespace
}  // namespace docsift
