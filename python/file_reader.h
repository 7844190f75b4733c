// Reading a whole input file for the Python module. The run driver has its
// own reader, but it is private to the program and reports errors as text;
// the module needs the error number, to raise the matching OSError.
#pragma once

#include <string>

namespace docsift::python {

// Reads the file at `path` into `data`. Returns 0, or the errno of the
// open or read that failed. Throws std::bad_alloc when memory runs out.
int read_whole_file(const std::string& path, std::string& data);

}  // namespace docsift::python
