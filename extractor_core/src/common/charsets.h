// Single-byte character sets that documents and zip archives still use,
// decoded to Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

// windows-1252 as the WHATWG Encoding Standard defines it: 0x80 to 0x9F map
// through a table (the five bytes the code page leaves unassigned map to the
// C1 controls of the same value), every other byte to the code point of the
// same value.
char32_t windows_1252_code_point(std::uint8_t byte) noexcept;

// IBM code page 437, the character set of zip entry names not flagged as
// UTF-8: ASCII below 0x80, box drawing, accented and Greek letters above.
char32_t cp437_code_point(std::uint8_t byte) noexcept;

// Appends `bytes` decoded from windows-1252 (when `windows` is set) or from
// Latin-1, as UTF-8. Neither can fail.
void append_single_byte_text(std::string& out, std::string_view bytes, bool windows);

// Appends `bytes` decoded from code page 437, as UTF-8.
void append_cp437_text(std::string& out, std::string_view bytes);

}  // namespace docsift
