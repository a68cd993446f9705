// What every room of the host may use: the host's error, small text and
// path helpers, and progress lines for long work.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavo {

// A host failure: bad arguments, an unreadable or invalid scene, a module
// that cannot be loaded, an image that could not be saved. The message names
// the file and what is wrong; the command line prints it and exits 1.
// Never thrown through module code.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------- text

// The text with every control character (the bytes below 0x20, 0x7f and the
// C1 controls U+0080 to U+009F) and every byte that is no UTF-8 written as an
// escape: "\n", "\r", "\t", the others byte by byte as "\x1b"; every other
// character as it is. Each message the host prints goes through it, since names
// from files reach messages: no name may end a line (and forge the next) or
// send the terminal a command.
std::string escaped(const std::string &text);

// ASCII lower case; other bytes stay as they are.
std::string lowerCase(std::string text);

// The extension of a path's last component, lower-cased and without the dot
// ("" when it has none). '/' and '\\' both separate components.
std::string extensionOf(const std::string &path);

// The last component of a path or URI ('/' or '\\' separated).
std::string baseName(const std::string &path);

// The folder part of a path: everything before its last '/', or "" when it
// has none; "/" for a file in the root. folderOf("a/b.obj") is "a".
std::string folderOf(const std::string &path);

// Names in double quotes, separated by ", " with lastSeparator before the
// last one: quotedList({"a", "b", "c"}, " or ") is "\"a\", \"b\" or \"c\"".
// "" for no names.
std::string quotedList(const std::vector<std::string> &names, const char *lastSeparator = ", ");

// A count with its unit, the unit plural but for one: counted(1, "second")
// is "1 second", counted(2, "second") "2 seconds".
std::string counted(long long count, const char *unit);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF).
bool isUtf8(const std::string &text);

// A name as a Windows tool wrote it: text that is UTF-8 stays as it is;
// other text is read as Windows-1252 (the code page of Western Windows
// exports, a superset of Latin-1's printable range) and returned as UTF-8.
std::string windowsNameAsUtf8(const std::string &text);

// Text as it comes from a file: a UTF-8 byte-order mark dropped, and UTF-16
// (little- or big-endian, known by its byte-order mark) turned into UTF-8.
// False with reason when UTF-16 text is malformed (a lone surrogate or an odd
// number of bytes).
bool textAsUtf8(std::string &text, std::string &reason);

// ------------------------------------------------------------ companions

// The folder of the file that holds the host's code: tavo-host's, or that of
// the shared object the host is linked into (the Python module).
std::string codeFolder();

// Where the host's companion files (plisk2.p, tavo-import, tavo-decode,
// tavo-web.so) are looked for, in order: the code's folder, then the lib/plisk
// and libexec/plisk folders of the install that holds it (PREFIX of
// PREFIX/bin, or of PREFIX/lib/python3/dist-packages for the Python module).
std::vector<std::string> companionFolders();

// The first regular file of that name in companionFolders(); when there is
// none, the name in the code's folder, so that an error names where it was
// first looked for.
std::string companionFile(const std::string &name);

// --------------------------------------------------------------- progress

// Progress lines for long work, drawn on standard error only when it is a
// terminal and a stage has run for more than a moment. Nothing otherwise.

// Turns progress lines on or off for the whole process (the command line
// turns them on when standard error is a terminal).
void enableProgress(bool on);

// Besides the terminal's line, progress goes to the hook while one is set:
// the stage with its done and total (total 0 when unknown, done -1 when the
// stage starts or an inner stage ends), and null when the outermost stage
// ends. It is called on the thread of the step, as often as a step is
// looked at: the hook throttles.
using ProgressHook = void (*)(const char *stage, long done, long total);
void setProgressHook(ProgressHook hook);

class Progress {
  public:
    // A stage such as "reading model" or "drawing"; total 0 when unknown.
    Progress(const char *stage, long total);
    ~Progress(); // clears the line if one was drawn
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Cheap enough to call per item: it looks at the clock only every few
    // thousand calls.
    void step(long done) {
        if ((enabled_ || hooked_) && (++calls_ & 0xfff) == 0) draw(done);
    }
    // For coarse steps (an image's rows): looks at the clock every call.
    void stepCoarse(long done) {
        if (enabled_ || hooked_) draw(done);
    }
    void setTotal(long total) { total_ = total; }

    // The innermost stage still running, or null: lets code deep inside a
    // stage (a codec's row loop) report without being handed the object.
    static Progress *current();

  private:
    void draw(long done);
    Progress *outer_;
    const char *stage_;
    long total_;
    bool enabled_;
    bool hooked_;
    bool drawn_ = false;
    unsigned long calls_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

// --------------------------------------------------------------- memory

// Asks the kernel for large pages over the whole 2 MiB pages inside
// [data, data + bytes), before the memory is first touched: an array of many
// megabytes is then faulted in one large page at a time.
// A hint only; nothing changes where the kernel has no large pages.
void adviseLargePages(void *data, size_t bytes);

// Allocations from this size on get adviseLargePages (tavo-host's operator
// new, and images).
inline constexpr size_t kLargePagesFrom = size_t(4) << 20;

// The allocator of big arrays whose every element is written after they are
// sized (the readers' arrays, images): a resize leaves the new elements unset,
// since zeroing tens of megabytes first would cost about as much as filling
// them.
template <typename T> struct UnsetAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UnsetAllocator<U>; };
    UnsetAllocator() = default;
    template <typename U> UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
    template <typename U> void construct(U *p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T> using UnsetArray = std::vector<T, UnsetAllocator<T>>;

// --------------------------------------------------------------- parallel

// The number of cores this process may run on (its CPU affinity), at least 1:
// how many threads the parallel readers and writers start.
unsigned coreCount();

// Runs job(0) .. job(count - 1), each once, on up to threads threads (0: one
// per core), the calling thread among them; returns when all are done. Jobs
// take the next index as they finish, so uneven jobs even out. After a job
// throws, the jobs not yet started are not run, and the first exception is
// rethrown here.
void parallelFor(size_t count, unsigned threads, const std::function<void(size_t)> &job);

// Runs job(begin, end) for the pieces [begin, end) of [0, n), each of size
// elements but the last, on every core.
template <typename Job> void parallelPieces(size_t n, size_t size, const Job &job) {
    parallelFor((n + size - 1) / size, 0, [&](size_t piece) {
        const size_t begin = piece * size;
        job(begin, std::min(n, begin + size));
    });
}

// Sets data[0 .. n) to value on every core, in pieces of 2 MiB (a large page
// each, so that a new array is faulted in on every core too).
template <typename T> void parallelFill(T *data, size_t n, const T &value) {
    constexpr size_t kPiece = std::max<size_t>(1, (size_t(2) << 20) / sizeof(T));
    parallelPieces(n, kPiece, [&](size_t begin, size_t end) { std::fill(data + begin, data + end, value); });
}

// ---------------------------------------------------------------- timings

// Wall time per stage of a command, for --timings. A stage runs from its
// beginStage to the next beginStage or endStage; a stage begun again adds to
// its time. Stage names are string literals. Nothing is kept while off.
void enableTimings(bool on);
void beginStage(const char *stage);
void endStage();
// One line per stage on standard error, in the order they first ran, then
// the peak memory of the process.
void printTimings();

} // namespace tavo
