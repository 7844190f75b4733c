// The Python module docsift._docsift: the extractors behind `extract` and
// `extract_many`, with the program's format names, limits and messages.
//
// Every call works in three steps. With the GIL held, the arguments become a
// Job: pure C++ values (a path, or a lease on the caller's buffer; the format;
// the limits), or the exception that the arguments call for. Without the GIL,
// the Job runs: the file is read and one extractor called, giving the text or
// a Failure. With the GIL again, the result becomes a str or an exception.
// `extract_many` runs Jobs on native worker threads and hands the results
// back in input order.
#include <pybind11/pybind11.h>

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_line.h"
#include "docsift/extract.h"
#include "format_names.h"
#include "run_driver.h"

namespace py = pybind11;

namespace docsift::python {

namespace {

// --- Limits ---------------------------------------------------------------

// Python's docsift.Limits: an immutable ExtractLimits.
struct Limits {
    ExtractLimits value;
};

bool operator==(const Limits& a, const Limits& b) {
    return a.value.max_entry_bytes == b.value.max_entry_bytes &&
           a.value.max_ratio == b.value.max_ratio &&
           a.value.max_output_bytes == b.value.max_output_bytes;
}

// A cap given from Python: None (no cap) or an int from 0 to 2**64 - 1.
// Anything but an int (bool included) is a TypeError, a negative int a
// ValueError and one past 64 bits an OverflowError.
std::optional<std::uint64_t> cap_from_python(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an int or None, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    if (number < py::int_(0)) {
        throw py::value_error(std::string(name) + " must not be negative, got " +
                              py::repr(number).cast<std::string>());
    }
    const unsigned long long cap = PyLong_AsUnsignedLongLong(number.ptr());
    if (cap == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, (std::string(name) + " must be below 2**64").c_str());
        throw py::error_already_set();
    }
    return static_cast<std::uint64_t>(cap);
}

py::object cap_to_python(const std::optional<std::uint64_t>& cap) {
    if (!cap) return py::none();
    return py::int_(static_cast<unsigned long long>(*cap));
}

std::string cap_repr(const std::optional<std::uint64_t>& cap) {
    return cap ? std::to_string(*cap) : std::string("None");
}

std::string type_name(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// The `limits` argument: "default", "service" or a Limits.
ExtractLimits limits_from_python(py::handle limits) {
    if (py::isinstance<Limits>(limits)) return limits.cast<const Limits&>().value;
    if (PyUnicode_Check(limits.ptr())) {
        const char* text = PyUnicode_AsUTF8(limits.ptr());
        if (text == nullptr) PyErr_Clear();
        if (text != nullptr && std::strcmp(text, "default") == 0) return ExtractLimits::defaults();
        if (text != nullptr && std::strcmp(text, "service") == 0) return ExtractLimits::service();
        throw py::value_error("limits must be 'default', 'service' or a docsift.Limits, not " +
                              std::string(py::repr(limits)));
    }
    throw py::type_error("limits must be 'default', 'service' or a docsift.Limits, not " +
                         type_name(limits));
}

// --- Failures ---------------------------------------------------------------

enum class FailureKind {
    Extract,  // the extractor's message: docsift.ExtractError
    Value,    // format resolution: ValueError
    Os,       // the file could not be read: OSError with errno and path
    Memory,   // MemoryError
};

struct Failure {
    FailureKind kind;
    std::string message;
    int error_number = 0;
};

using Outcome = Expected<std::string, Failure>;

// docsift.ExtractError, created once when the module is imported.
PyObject* extract_error_type = nullptr;

// The run driver's "error: ...\n" line without its frame: the message itself.
std::string message_of_error_line(std::string line) {
    constexpr std::string_view prefix = "error: ";
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
    if (line.ends_with('\n')) line.pop_back();
    return line;
}

py::str text_from_utf8(const std::string& text) {
    // Names and paths in messages may carry bytes that are not UTF-8 (a
    // format name with lone surrogates); they are shown replaced.
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                             "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// The exception instance a Failure stands for. `filename` is the path as the
// caller gave it (after os.fspath), for OSError.
py::object exception_for(const Failure& failure, py::handle filename) {
    switch (failure.kind) {
        case FailureKind::Extract:
            return py::reinterpret_borrow<py::object>(extract_error_type)(
                text_from_utf8(failure.message));
        case FailureKind::Value:
            return py::reinterpret_borrow<py::object>(PyExc_ValueError)(
                text_from_utf8(failure.message));
        case FailureKind::Memory:
            return py::reinterpret_borrow<py::object>(PyExc_MemoryError)(
                text_from_utf8(failure.message));
        case FailureKind::Os:
            // OSError(errno, strerror, filename) becomes the subclass for
            // the errno: FileNotFoundError, IsADirectoryError, ...
            return py::reinterpret_borrow<py::object>(PyExc_OSError)(
                failure.error_number, py::str(std::strerror(failure.error_number)), filename);
    }
    return py::none();
}

[[noreturn]] void raise(const py::object& exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// --- Jobs -----------------------------------------------------------------

// A lease on the bytes of a bytes, bytearray or memoryview. While it is
// held, a bytearray cannot be resized, so the bytes stay where they are
// while the GIL is released. Created and destroyed with the GIL held.
class BufferLease {
public:
    explicit BufferLease(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error("a memoryview source must be C-contiguous");
        }
    }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;
    ~BufferLease() { PyBuffer_Release(&view_); }

    ByteView bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

struct Job {
    std::string path;                      // read this file ...
    std::unique_ptr<BufferLease> document; // ... or extract these bytes
    Format format = Format::Docx;
    ExtractLimits limits;
    py::object filename;                   // the path for OSError; GIL only
};

// A Job, or the exception that the source calls for instead.
struct Prepared {
    std::optional<Job> job;
    py::object exception;
};

// The `format` argument: None or one of the nine names as a str.
std::optional<std::string> format_from_python(py::handle format) {
    if (format.is_none()) return std::nullopt;
    if (!PyUnicode_Check(format.ptr())) {
        throw py::type_error("format must be a str or None, not " + type_name(format));
    }
    // Lone surrogates are kept as (invalid) bytes: no name matches them, and
    // the message shows them replaced.
    PyObject* encoded = PyUnicode_AsEncodedString(format.ptr(), "utf-8", "surrogatepass");
    if (encoded == nullptr) throw py::error_already_set();
    const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(bytes);
}

// os.fspath() of a path source, then its bytes as the operating system sees
// them (os.fsencode: surrogate escapes become the bytes they stand for).
std::optional<std::pair<py::object, std::string>> path_of(py::handle source) {
    if (!PyUnicode_Check(source.ptr()) && !PyObject_HasAttrString(source.ptr(), "__fspath__")) {
        return std::nullopt;
    }
    PyObject* fspath = PyOS_FSPath(source.ptr());
    if (fspath == nullptr) throw py::error_already_set();
    auto filename = py::reinterpret_steal<py::object>(fspath);
    py::bytes encoded;
    if (PyUnicode_Check(fspath)) {
        PyObject* raw = PyUnicode_EncodeFSDefault(fspath);
        if (raw == nullptr) throw py::error_already_set();
        encoded = py::reinterpret_steal<py::bytes>(raw);
    } else {
        encoded = py::reinterpret_borrow<py::bytes>(fspath);
    }
    std::string path(encoded);
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return std::pair{std::move(filename), std::move(path)};
}

// Turns one source into a Job. Wrong types raise TypeError; an unknown
// format or a missing extension gives the ValueError to raise.
Prepared prepare(py::handle source, const std::optional<std::string>& format,
                 const ExtractLimits& limits) {
    Prepared prepared;
    Job job;
    job.limits = limits;
    Args args;
    args.format = format;
    const bool is_document = PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr()) ||
                             PyMemoryView_Check(source.ptr());
    if (is_document) {
        if (!format) {
            prepared.exception = exception_for(
                {FailureKind::Value, "a document given as bytes needs format= (one of docx, odt, "
                                     "epub, xlsx, pptx, rtf, html, htm, ipynb)"},
                py::none());
            return prepared;
        }
        job.document = std::make_unique<BufferLease>(source);
    } else if (auto path = path_of(source)) {
        job.filename = std::move(path->first);
        job.path = std::move(path->second);
        args.path = job.path;
    } else {
        throw py::type_error(
            "source must be a path (str or os.PathLike) or a document (bytes, bytearray or "
            "memoryview), not " +
            type_name(source));
    }
    // The program's own resolution, before the file is opened: an unknown
    // extension is refused even when the file does not exist.
    const auto resolved = resolve_format(args);
    if (!resolved) {
        prepared.exception =
            exception_for({FailureKind::Value, message_of_error_line(resolved.error())}, py::none());
        return prepared;
    }
    job.format = *resolved;
    prepared.job = std::move(job);
    return prepared;
}

// Runs a Job. Touches no Python object: called without the GIL.
Outcome run_job(const Job& job) noexcept {
    try {
        std::string data;
        ByteView bytes;
        if (job.document) {
            bytes = job.document->bytes();
        } else {
            auto read = read_file(job.path);
            if (!read) return Unexpected(Failure{FailureKind::Os, {}, read.error()});
            data = std::move(*read);
            bytes = ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        }
        ExtractResult text = extract_format(job.format, bytes, job.limits);
        if (text) return std::move(*text);
        // The extractors turn running out of memory into this one message.
        const FailureKind kind =
            text.error().message == "out of memory" ? FailureKind::Memory : FailureKind::Extract;
        return Unexpected(Failure{kind, std::move(text.error().message)});
    } catch (const std::bad_alloc&) {
        return Unexpected(Failure{FailureKind::Memory, "out of memory"});
    } catch (const std::length_error&) {
        return Unexpected(Failure{FailureKind::Memory, "out of memory"});
    }
}

// The str for a text, or the exception for a failure.
py::object result_object(Outcome&& outcome, const Job& job) {
    if (!outcome) return exception_for(outcome.error(), job.filename ? job.filename : py::none());
    PyObject* text = PyUnicode_DecodeUTF8(outcome->data(), static_cast<Py_ssize_t>(outcome->size()),
                                          "strict");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

py::object extract(py::handle source, py::handle format, py::handle limits) {
    const ExtractLimits chosen = limits_from_python(limits);
    const auto name = format_from_python(format);
    Prepared prepared = prepare(source, name, chosen);
    if (!prepared.job) raise(prepared.exception);
    Outcome outcome;
    {
        py::gil_scoped_release unlocked;
        outcome = run_job(*prepared.job);
    }
    py::object result = result_object(std::move(outcome), *prepared.job);
    if (!PyUnicode_Check(result.ptr())) raise(result);
    return result;
}

// --- extract_many ---------------------------------------------------------

// The iterator that extract_many returns. It keeps a window of sources in
// flight: __next__ tops the window up from the sources (with the GIL), then
// waits without the GIL until the oldest one is done. Worker threads take
// Jobs in order and never touch a Python object.
class ExtractMany {
public:
    ExtractMany(py::iterator sources, std::optional<std::string> format, ExtractLimits limits,
                unsigned jobs)
        : sources_(std::move(sources)),
          format_(std::move(format)),
          limits_(limits),
          jobs_(jobs),
          window_size_(static_cast<std::size_t>(jobs) * 4) {}

    ExtractMany(const ExtractMany&) = delete;
    ExtractMany& operator=(const ExtractMany&) = delete;

    ~ExtractMany() { stop(); }

    py::tuple next() {
        // A second thread must not step the iterator while the first waits
        // (without the GIL) on the slot at the head of the window.
        if (busy_) throw py::value_error("extract_many iterator already executing");
        busy_ = true;
        struct Idle {
            bool& busy;
            ~Idle() { busy = false; }
        } idle{busy_};
        fill_window();
        if (window_.empty()) {
            stop();
            throw py::stop_iteration();
        }
        Slot& head = *window_.front();
        if (head.job) {
            py::gil_scoped_release unlocked;
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return head.done; });
        }
        std::unique_ptr<Slot> slot = std::move(window_.front());
        window_.pop_front();
        py::object result = slot->job ? result_object(std::move(slot->outcome), *slot->job)
                                      : std::move(slot->exception);
        return py::make_tuple(std::move(slot->source), std::move(result));
    }

private:
    struct Slot {
        py::object source;
        std::optional<Job> job;   // to run, or ...
        py::object exception;     // ... what the source calls for instead
        Outcome outcome;          // set by a worker, under the mutex
        bool done = false;
    };

    void fill_window() {
        while (!exhausted_ && window_.size() < window_size_) {
            PyObject* item = PyIter_Next(sources_.ptr());
            if (item == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                exhausted_ = true;
                break;
            }
            auto slot = std::make_unique<Slot>();
            slot->source = py::reinterpret_steal<py::object>(item);
            try {
                Prepared prepared = prepare(slot->source, format_, limits_);
                slot->job = std::move(prepared.job);
                slot->exception = std::move(prepared.exception);
            } catch (py::error_already_set& error) {
                slot->exception = error.value();
            } catch (const py::builtin_exception& error) {
                error.set_error();
                py::error_already_set fetched;
                slot->exception = fetched.value();
            }
            if (slot->job) {
                start_workers();
                std::lock_guard lock(mutex_);
                pending_.push_back(slot.get());
                work_.notify_one();
            }
            window_.push_back(std::move(slot));
        }
    }

    void start_workers() {
        if (!workers_.empty()) return;
        workers_.reserve(jobs_);
        for (unsigned i = 0; i < jobs_; ++i) workers_.emplace_back([this] { work(); });
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            Slot* slot = pending_.front();
            pending_.pop_front();
            lock.unlock();
            Outcome outcome = run_job(*slot->job);
            lock.lock();
            slot->outcome = std::move(outcome);
            slot->done = true;
            done_.notify_all();
        }
    }

    // Ends the workers; a Job being run is finished first. Called with the
    // GIL held; the Slots (with their Python objects) outlive the workers.
    void stop() {
        if (workers_.empty()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.clear();
        }
        work_.notify_all();
        py::gil_scoped_release unlocked;
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    py::iterator sources_;
    std::optional<std::string> format_;
    ExtractLimits limits_;
    unsigned jobs_;
    std::size_t window_size_;
    bool exhausted_ = false;
    bool busy_ = false;                         // a thread is in next()
    std::deque<std::unique_ptr<Slot>> window_;  // in input order

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Slot*> pending_;  // Jobs no worker has taken yet
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

unsigned usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned jobs_from_python(py::handle jobs) {
    if (jobs.is_none()) return usable_cpus();
    if (PyBool_Check(jobs.ptr()) || !PyIndex_Check(jobs.ptr())) {
        throw py::type_error("jobs must be an int or None, not " + type_name(jobs));
    }
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(jobs.ptr()));
    if (!number) throw py::error_already_set();
    if (number < py::int_(1) || number > py::int_(1024)) {
        throw py::value_error("jobs must be from 1 to 1024, got " + py::repr(number).cast<std::string>());
    }
    return number.cast<unsigned>();
}

std::unique_ptr<ExtractMany> extract_many(py::handle sources, py::handle jobs, py::handle format,
                                          py::handle limits) {
    const unsigned threads = jobs_from_python(jobs);
    const auto name = format_from_python(format);
    const ExtractLimits chosen = limits_from_python(limits);
    PyObject* iterator = PyObject_GetIter(sources.ptr());
    if (iterator == nullptr) throw py::error_already_set();
    return std::make_unique<ExtractMany>(py::reinterpret_steal<py::iterator>(iterator), name,
                                         chosen, threads);
}

// --- Docstrings -----------------------------------------------------------

constexpr const char* EXTRACT_DOC = R"(extract(source, *, format=None, limits="default") -> str

Extract the text of one document, as the docsift program prints it.

source: a path (str or os.PathLike; non-UTF-8 names as os.fsdecode gives
  them) or the document itself (bytes, bytearray or a C-contiguous
  memoryview; then format is required).
format: one of FORMATS, matched exactly; None infers it from the path's
  extension, in any letter case.
limits: "default" (1 GiB per zip entry, no ratio check, 4 GiB of text),
  "service" (512 MiB, ratio 200, 50 MiB) or a Limits. Limits apply to the
  zip formats; RTF, HTML and notebooks always cap their text at 50 MiB.

Raises ExtractError (a ValueError) with the extractor's message when the
document cannot be extracted; ValueError for an unknown format or a path
without an extension (UnicodeEncodeError for a str path that os.fsencode
cannot encode); an OSError subclass, with errno and filename, when the
file cannot be read; MemoryError when memory runs out; TypeError for
arguments of the wrong type. The GIL is released while the file is read
and the text extracted.)";

constexpr const char* EXTRACT_MANY_DOC =
    R"(extract_many(sources, *, jobs=None, format=None, limits="default")

Extract many documents on `jobs` native threads (None: one per usable CPU).

Yields (source, result) in the order of `sources`, where result is the text
as extract(source, format=format, limits=limits) returns it, or the
exception instance that call would raise (ExtractError, ValueError,
OSError, MemoryError or TypeError); one failing document does not stop the
others. Up to 4 * jobs sources are read ahead of the one yielded.
Wrong jobs, format or limits arguments raise at once.)";

constexpr const char* LIMITS_DOC =
    R"(Limits(*, max_entry_bytes=1073741824, max_ratio=None, max_output_bytes=4294967296)

The caps under which zip-packaged documents (docx, odt, epub, xlsx, pptx)
are read; each is an int from 0 to 2**64 - 1, or None for no cap.

max_entry_bytes: largest declared uncompressed size of one zip entry; the
  reading of an entry also stops there.
max_ratio: largest compression ratio (declared / compressed size), examined
  only for entries declared larger than max_output_bytes (so None there
  turns the check off too).
max_output_bytes: the cap on the extracted text. DOCX and ODT fail past it;
  EPUB, PPTX and XLSX stop and return what they have.

The defaults are the program's: Limits(max_entry_bytes=N) is
`docsift --max-entry-bytes N`, Limits.service() is `--service-limits`.
A negative cap raises ValueError, one of 2**64 or more OverflowError, a
non-int TypeError.)";

}  // namespace

}  // namespace docsift::python

using namespace docsift;
using namespace docsift::python;

PYBIND11_MODULE(_docsift, module) {
    module.doc() = "The native part of the docsift package; import docsift instead.";

    extract_error_type = PyErr_NewExceptionWithDoc(
        "docsift.ExtractError",
        "A document could not be extracted. str(error) is the extractor's message,\n"
        "as the docsift program prints it after \"error: extraction failed: \".",
        PyExc_ValueError, nullptr);
    if (extract_error_type == nullptr) throw py::error_already_set();
    module.add_object("ExtractError", py::handle(extract_error_type));

    py::class_<Limits> limits(module, "Limits", LIMITS_DOC);
    limits
        .def(py::init([](py::handle max_entry_bytes, py::handle max_ratio,
                         py::handle max_output_bytes) {
                 return Limits{{cap_from_python(max_entry_bytes, "max_entry_bytes"),
                                cap_from_python(max_ratio, "max_ratio"),
                                cap_from_python(max_output_bytes, "max_output_bytes")}};
             }),
             py::kw_only(), py::arg("max_entry_bytes") = DEFAULT_MAX_ENTRY_BYTES,
             py::arg("max_ratio") = py::none(), py::arg("max_output_bytes") = DEFAULT_MAX_OUTPUT_BYTES)
        .def_static("default", [] { return Limits{ExtractLimits::defaults()}; },
                    "The program's default caps: 1 GiB per entry, no ratio check, 4 GiB of text.")
        .def_static("service", [] { return Limits{ExtractLimits::service()}; },
                    "The service's caps (--service-limits): 512 MiB per entry, ratio 200, 50 MiB "
                    "of text.")
        .def_property_readonly(
            "max_entry_bytes", [](const Limits& l) { return cap_to_python(l.value.max_entry_bytes); },
            "Largest declared size of one zip entry, or None.")
        .def_property_readonly(
            "max_ratio", [](const Limits& l) { return cap_to_python(l.value.max_ratio); },
            "Largest compression ratio of a large entry, or None.")
        .def_property_readonly(
            "max_output_bytes",
            [](const Limits& l) { return cap_to_python(l.value.max_output_bytes); },
            "Cap on the extracted text, or None.")
        .def("__eq__",
             [](const Limits& a, py::handle b) -> py::object {
                 if (!py::isinstance<Limits>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(a == b.cast<const Limits&>());
             })
        .def("__hash__",
             [](const Limits& l) {
                 return py::hash(py::make_tuple(cap_to_python(l.value.max_entry_bytes),
                                                cap_to_python(l.value.max_ratio),
                                                cap_to_python(l.value.max_output_bytes)));
             })
        .def("__repr__",
             [](const Limits& l) {
                 return "docsift.Limits(max_entry_bytes=" + cap_repr(l.value.max_entry_bytes) +
                        ", max_ratio=" + cap_repr(l.value.max_ratio) +
                        ", max_output_bytes=" + cap_repr(l.value.max_output_bytes) + ")";
             })
        .def(py::pickle(
            [](const Limits& l) {
                return py::make_tuple(cap_to_python(l.value.max_entry_bytes),
                                      cap_to_python(l.value.max_ratio),
                                      cap_to_python(l.value.max_output_bytes));
            },
            [](const py::tuple& state) {
                if (state.size() != 3) throw py::value_error("invalid Limits state");
                return Limits{{cap_from_python(state[0], "max_entry_bytes"),
                               cap_from_python(state[1], "max_ratio"),
                               cap_from_python(state[2], "max_output_bytes")}};
            }));
    // Shown, and pickled, as the package's own.
    limits.attr("__module__") = "docsift";

    py::class_<ExtractMany>(module, "ExtractManyIterator",
                            "The iterator extract_many returns: (source, text or exception) "
                            "pairs in input order.")
        .def("__iter__", [](py::object self) { return self; }, "Returns the iterator itself.")
        .def("__next__", &ExtractMany::next,
             "The next (source, text or exception) pair, waiting for its extraction.");
    module.attr("ExtractManyIterator").attr("__module__") = "docsift";

    module.def("extract", &extract, EXTRACT_DOC, py::arg("source"), py::kw_only(),
               py::arg("format") = py::none(), py::arg("limits") = "default");
    module.def("extract_many", &extract_many, EXTRACT_MANY_DOC, py::arg("sources"), py::kw_only(),
               py::arg("jobs") = py::none(), py::arg("format") = py::none(),
               py::arg("limits") = "default");

    module.def(
        "_native_seconds",
        [](py::bytes document, const std::string& format, unsigned repeat) {
            const auto chosen = format_from_name(format);
            if (!chosen) throw py::value_error("unsupported format '" + format + "'");
            const std::string_view data = document;
            const ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            py::gil_scoped_release unlocked;
            const auto start = std::chrono::steady_clock::now();
            for (unsigned i = 0; i < repeat; ++i) {
                const ExtractResult text = extract_format(*chosen, bytes, ExtractLimits::defaults());
                static_cast<void>(text);
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        "For the benchmark: seconds that `repeat` extractions of a document take in C++, "
        "with the default limits and no Python in between.",
        py::arg("document"), py::arg("format"), py::arg("repeat"));

    py::tuple formats(FORMAT_NAMES.size());
    for (std::size_t i = 0; i < FORMAT_NAMES.size(); ++i) formats[i] = py::str(FORMAT_NAMES[i].data(), FORMAT_NAMES[i].size());
    module.attr("FORMATS") = formats;
    module.attr("__version__") = DOCSIFT_VERSION_STRING;
}
