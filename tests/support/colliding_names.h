// Names crafted so that the standard library's string hash gives them all
// one value: the keys an attacker would choose against any table indexed by
// that unkeyed hash (the zip directory, relationship ids, manifest ids).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace docsift::test {

// `count` distinct names, each `prefix` followed by the same number of
// 16-byte blocks, all of which std::hash<std::string_view> maps to one
// value on a 64-bit libstdc++. The names are valid UTF-8 with no ASCII
// character but letters and digits after the prefix, so they can stand as
// zip entry names and as XML attribute values alike; the prefix's length
// must be a multiple of 8. Deterministic.
//
// How: libstdc++ hashes 8 bytes k at a time as h = (h ^ g(k)) * m, with g
// a bijection and m odd. Two blocks k, k' with g(k') = g(k) ^ 2^63 differ
// only in the top bit after the multiplication, whatever h was, and the
// same pair in the next block cancels that difference; so "k k" and
// "k' k'" leave h alike, and every sequence of such 16-byte choices
// collides.
std::vector<std::string> colliding_names(std::string_view prefix, std::size_t count);

}  // namespace docsift::test
