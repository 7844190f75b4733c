/*
 * Turns the paths named for a batch into one flat list of documents. Each path, from the command
 * line first and then from the list file, passes through add_named, which appends a plain file as
 * it stands or walks a folder with a fresh FolderWalk, sorts what that walk found and appends it.
 * A folder that cannot be read becomes an entry with an error line, so the listing goes on. An
 * unreadable list file ends the call with an error instead.
 */
#include "document_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "run_driver.h"

namespace docsift {

namespace {

using DirectoryId = std::pair<dev_t, ino_t>;

std::string listing_error_line(const std::string& path, int error_number) {
    return "error: failed to read " + display_lossy(path) + ": " + os_error(error_number) + "\n";
}

std::string join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Collects the documents under `folder` into `found`, unsorted. Symbolic
// links are taken only with `follow`, and then every folder, reached by
// whatever way, is walked once, so that a link loop ends.
class FolderWalk {
public:
    FolderWalk(bool follow, std::vector<BatchDocument>& found) : follow_(follow), found_(found) {}

    void walk(const std::string& folder, const struct stat& folder_stat) {
        // The device and inode identify a folder whatever path led to it. The set belongs to one
        // walk, so a folder named twice by the user is listed twice.
        if (!visited_.insert({folder_stat.st_dev, folder_stat.st_ino}).second) return;
        DIR* const dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            found_.push_back({folder, 0, listing_error_line(folder, errno)});
            return;
        }
        std::vector<std::string> subfolders;
        for (;;) {
            // readdir returns null both at the end and on failure, and errno alone tells them
            // apart, so it is cleared before each call. Documents found before a failure stay in
            // the list.
            errno = 0;
            const dirent* const entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) found_.push_back({folder, 0, listing_error_line(folder, errno)});
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            take(join(folder, entry->d_name), subfolders);
        }
        ::closedir(dir);
        // Descending after closedir keeps one directory stream open at a time, however deep the
        // tree goes.
        for (const std::string& subfolder : subfolders) {
            struct stat st {};
            if (::stat(subfolder.c_str(), &st) == 0) walk(subfolder, st);
        }
    }

private:
    void take(std::string path, std::vector<std::string>& subfolders) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;  // gone since it was listed
        if (S_ISLNK(st.st_mode)) {
            if (!follow_) return;
            // This overwrites `st` with the link's target, so the checks below see a folder or
            // file instead of the link.
            if (::stat(path.c_str(), &st) != 0) {
                // A dangling link or a loop of links: a document that
                // cannot be read, if its name says it is one.
                if (has_format_extension(path)) found_.push_back({std::move(path), 0, std::nullopt});
                return;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(std::move(path));
        } else if (S_ISREG(st.st_mode) && has_format_extension(path)) {
            found_.push_back({std::move(path), static_cast<std::uint64_t>(st.st_size), std::nullopt});
        }
    }

    bool follow_;
    std::vector<BatchDocument>& found_;
    std::set<DirectoryId> visited_;
};

// A path named by the user: a folder is walked, anything else (even a
// missing file) is a document whose reading will say what is wrong.
void add_named(const std::string& path, bool follow, std::vector<BatchDocument>& documents) {
    struct stat st {};
    // stat follows links, so a link the user names is followed even without `follow`.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode)) {
        // The extension is not checked here: a file named outright is taken whatever it is called.
        documents.push_back({path, exists ? static_cast<std::uint64_t>(st.st_size) : 0, std::nullopt});
        return;
    }
    std::vector<BatchDocument> found;
    FolderWalk(follow, found).walk(path, st);
    // Only this folder's finds are sorted, so the order of the named paths is kept. Paths compare
    // byte by byte, which puts "a-b/x" before "a/x", as '-' is less than '/'.
    std::sort(found.begin(), found.end(),
              [](const BatchDocument& a, const BatchDocument& b) { return a.path < b.path; });
    for (BatchDocument& document : found) documents.push_back(std::move(document));
}

}  // namespace

bool has_format_extension(const std::string& name) {
    Args args;
    args.path = name;
    return resolve_format(args).has_value();
}

std::vector<std::string> split_path_list(const std::string& list, char separator) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(separator, start);
        if (end == std::string::npos) end = list.size();
        // With a line feed as separator, "a\n\nb\n" gives "a" and "b": the empty stretch between
        // the two line feeds has end equal to start.
        if (end > start) paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

Expected<std::vector<BatchDocument>, std::string> list_documents(const BatchArgs& args) {
    std::vector<BatchDocument> documents;
    for (const std::string& path : args.paths) add_named(path, args.follow, documents);
    if (args.files_from) {
        const std::string& list_path = *args.files_from;
        const auto list = read_whole_file(list_path == "-" ? "/dev/stdin" : list_path);
        if (!list) {
            return Unexpected("error: failed to read " + display_lossy(list_path) + ": " + list.error() + "\n");
        }
        for (const std::string& path : split_path_list(*list, args.null_separated ? '\0' : '\n')) {
            add_named(path, args.follow, documents);
        }
    }
    return documents;
}

}  // namespace docsift
