/*
 * Reads one DOCX file whole into memory, extracts its text under the service caps and prints it.
 */
#include <docsift/extract.h>
#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const auto text = docsift::extract_docx({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                            docsift::ExtractLimits::service());
    // The comma operator discards the stream after printing, so main returns 1.
    if (!text) return std::cerr << "error: " << text.error().message << '\n', 1;
    std::cout << *text;
}
