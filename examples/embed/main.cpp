// A program that embeds the docsift library: extracts the text of the DOCX,
// ODT, EPUB, XLSX, PPTX, RTF, HTML or notebook file named on the command line,
// choosing the extractor from the extension, and prints it.
#include <docsift/extract.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

docsift::ExtractResult extract(std::string_view extension, docsift::ByteView bytes) {
    const auto limits = docsift::ExtractLimits::service();
    if (extension == "docx") return docsift::extract_docx(bytes, limits);
    if (extension == "odt") return docsift::extract_odt(bytes, limits);
    if (extension == "epub") return docsift::extract_epub(bytes, limits);
    if (extension == "xlsx") return docsift::extract_xlsx(bytes, limits);
    if (extension == "pptx") return docsift::extract_pptx(bytes, limits);
    if (extension == "rtf") return docsift::extract_rtf(bytes);
    if (extension == "html" || extension == "htm") return docsift::extract_html(bytes);
    if (extension == "ipynb") return docsift::extract_ipynb(bytes);
    return docsift::Unexpected(docsift::ExtractError{"unsupported extension"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: embed FILE (docsift %s)\n", DOCSIFT_VERSION_STRING);
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    if (!file) {
        std::fprintf(stderr, "error: cannot read %s\n", path.c_str());
        return 1;
    }
    const auto text = extract(path.substr(path.rfind('.') + 1),
                              {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!text) {
        std::fprintf(stderr, "error: %s\n", text.error().message.c_str());
        return 1;
    }
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
}
