#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace docsift::python {

namespace {

constexpr std::size_t READ_CHUNK = 65536;

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

int read_whole_file(const std::string& path, std::string& data) {
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return errno;
    data.clear();
    struct stat st {};
    // The size is only a hint: the file may be a pipe or change while it is
    // read, so reading goes on until end of file.
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.reserve(static_cast<std::size_t>(st.st_size) + READ_CHUNK);
    }
    for (;;) {
        if (data.capacity() - data.size() < READ_CHUNK) {
            data.reserve(std::max(data.capacity() * 2, data.size() + READ_CHUNK));
        }
        const std::size_t used = data.size();
        const std::size_t room = data.capacity();
        ssize_t got = 0;
        int read_error = 0;
        data.resize_and_overwrite(room, [&](char* buffer, std::size_t) {
            got = ::read(file.fd, buffer + used, room - used);
            read_error = errno;
            return got > 0 ? used + static_cast<std::size_t>(got) : used;
        });
        if (got < 0) {
            if (read_error == EINTR) continue;
            return read_error;
        }
        if (got == 0) return 0;
    }
}

}  // namespace docsift::python
