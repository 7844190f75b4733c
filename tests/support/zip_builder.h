// Builds small zip packages in memory for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace docsift::test {

class ZipBuilder {
public:
    enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };

    // Adds an entry; names are flagged as UTF-8.
    ZipBuilder& add(std::string name, std::string_view data, Method method = Method::Deflated);
    // The whole package: local headers with data, central directory, end record.
    std::string build() const;

private:
    struct Entry {
        std::string name;
        std::string data;  // as stored (compressed when Deflated)
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        Method method = Method::Stored;
    };
    std::vector<Entry> entries_;
};

}  // namespace docsift::test
