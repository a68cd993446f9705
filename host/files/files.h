// The files a model names: finding them as 3D tools do (or, for models from
// untrusted sources, only inside the model's own folder), decoding glTF URIs,
// and reading them with a size cap. Only regular files are read, and URIs
// other than data: are refused. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo {

// Largest model file (OBJ, MTL, glTF, GLB, buffer) the readers take.
inline constexpr size_t kMaxModelFileBytes = size_t(1) << 30;
// Largest encoded image file a model may name.
inline constexpr size_t kMaxImageFileBytes = size_t(256) << 20;

// A cap on every file the host reads (scenes, models, buffers, images) on
// top of the limits above; the command line's --max-file-mib sets it. No cap
// at first.
void setMaxFileBytes(size_t bytes);
// The largest file a reader whose own limit is limit takes: the smaller of
// the two.
size_t maxFileBytes(size_t limit);

// The folder of a model file, as resolveModelPath takes it: folderOf the
// path, or "." when the path has none.
std::string modelFolder(const std::string &modelPath);

// How the files that a model names are found.
enum class ModelFileRule {
    // As 3D tools find them: a relative name from its folder (it may lead out
    // of the model's folder), an absolute path as it stands; a name not found
    // there (an absolute path of another machine, a drive letter) is looked
    // for by its base name in the model's folder, then in the folder
    // "textures" in it.
    Open,
    // Only inside the model's folder, links followed: absolute paths, ".."
    // and links that lead out are refused. For models from untrusted sources.
    Confined,
};

// The rule that resolveModelPath follows when none is given: Open until the
// command line sets another, before any scene is read. Host thread only.
void setModelFileRule(ModelFileRule rule);
ModelFileRule modelFileRule();

// Resolves a file name that a model holds (OBJ and MTL names, or a glTF URI
// after percentDecode). relDir is the folder, relative to the model's folder,
// that the name is relative to ("" for the model's folder itself; an MTL in a
// subfolder names its textures relative to it). '\\' is read as '/'. On
// success writes the path to open and returns true; the file exists and is a
// regular file, links followed, found by the rule. Otherwise returns false
// and says why in reason, for a message such as "FILE: texture 'NAME' REASON".
bool resolveModelPath(const std::string &modelDir, const std::string &relDir, const std::string &name,
                      std::string &resolved, std::string &reason, ModelFileRule rule = modelFileRule());

// True when the URI reference starts with a scheme ("http:", "file:",
// "data:", ...), which a relative file reference never does.
bool hasUriScheme(const std::string &uri);
// True for a "data:" URI (the scheme compared without regard to case).
bool isDataUri(const std::string &uri);

// Percent-decoding of a URI reference: "%41" becomes 'A'; '+' stays '+'.
// False for a '%' not followed by two hex digits and for an escape that
// decodes to a zero byte.
bool percentDecode(const std::string &in, std::string &out);

// Decodes a data: URI, "data:[<media type>][;base64],<data>", the data
// base64- or percent-encoded. Writes the bytes and the media type (may be
// empty); false with reason when the URI is malformed or holds more than
// maxBytes.
bool decodeDataUri(const std::string &uri, size_t maxBytes, std::vector<uint8_t> &bytes,
                   std::string &mediaType, std::string &reason);

// Resolves a glTF URI that is not a data: URI: refuses any other scheme,
// percent-decodes, then resolveModelPath against the model's folder.
bool resolveModelUri(const std::string &modelDir, const std::string &uri, std::string &resolved,
                     std::string &reason, ModelFileRule rule = modelFileRule());

// Reads a whole regular file of at most maxBytes. False with reason (the
// system's message, or the size) otherwise.
bool readModelBytes(const std::string &path, size_t maxBytes, std::vector<uint8_t> &out, std::string &reason);

// A whole regular file of at most maxBytes mapped for reading, for readers
// that parse big files in place; unmapped when destroyed. The file must not
// shrink while it is mapped.
class MappedModelFile {
  public:
    MappedModelFile() = default;
    ~MappedModelFile();
    MappedModelFile(const MappedModelFile &) = delete;
    MappedModelFile &operator=(const MappedModelFile &) = delete;

    // False with reason as readModelBytes gives it.
    bool open(const std::string &path, size_t maxBytes, std::string &reason);
    const char *data() const { return data_ ? data_ : ""; }
    size_t size() const { return size_; }

  private:
    const char *data_ = nullptr;
    size_t size_ = 0;
};

// Prints one line "warning: FILE: WHAT" on standard error (unless turned
// off), and keeps
// "FILE: WHAT" in the list that keepModelWarnings named, if any. Any thread.
void modelWarning(const std::string &file, const std::string &what);
// Whether modelWarning prints its warnings (--quiet turns it off); on at
// first.
void printModelWarnings(bool print);
// Where modelWarning keeps its warnings from now on; null for nowhere (the
// start). The list must outlive its use.
void keepModelWarnings(std::vector<std::string> *list);

// ------------------------------------------------------ replacing a file

// A file written whole or not at all: the new content goes to a temporary
// file beside the target, which is renamed over the target only when it is
// complete, so a failed or interrupted write never leaves a half-written
// file. A rename replaces whatever stands at the name, so only a missing name
// or a regular file may be replaced: renaming over /dev/null or a named pipe
// would put a file in its place. A link to a regular file has that file
// replaced, so the link stays; a replaced file keeps its permissions. A link
// on the way that stands in a sticky folder anyone may write to (/tmp) is
// followed only when the folder's owner or this user owns it.
//
// A name that is not of a regular file is written in place, never renamed
// over: "-" and the names of standard streams (/dev/stdout, /dev/fd/N)
// through the caller's own descriptor, a named pipe or a device opened as it
// is. Nothing is kept from a failed write there.
//
// A replacement that keeps existing files puts its file in place only if the
// name is still free when it is complete (a rename that does not replace, or
// a hard link), so of several writers racing for one new name one wins and
// the others fail, even on shared storage.
//
// The temporary file is named ".NAME.part-HOST-PID-N", HOST this machine's
// name and PID the writer's process id, so that a later replacement in the
// folder removes what writers killed mid-save left behind: a file of this
// host, of a process that no longer exists, owned by this user, and older
// than this process. A writer on another machine or in another PID namespace
// (a container) sharing the folder has another host name, or a file newer
// than this process, and its save in progress stays. One replacement runs
// at a time, on the host's thread.
class FileReplacement {
  public:
    // Keeps existing files when keepExisting is true; by default, as
    // keepExistingFiles set for the whole command.
    FileReplacement();
    explicit FileReplacement(bool keepExisting) : keepExisting_(keepExisting) {}
    // Removes the temporary file unless commit put it in place, and closes
    // its descriptor unless release handed it on.
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Checks what stands at target, then creates the temporary file beside
    // the file that will be replaced (or opens a stream or pipe to write in
    // place). False with error saying why the target
    // cannot be written, for a message such as "cannot save PATH: ERROR".
    bool start(const std::string &target, std::string &error);

    // The temporary file's descriptor, or -1 once released.
    int fd() const { return fd_; }
    // The temporary file's path (a stream's or pipe's own name when written
    // in place), for a library's messages.
    const std::string &temporaryPath() const { return temporary_; }
    // Hands the descriptor on to a stream or library that closes it.
    void release() { fd_ = -1; }

    // Renames the complete temporary file over the target, or, keeping
    // existing files, puts it at the name only if the name is free. The
    // descriptor must be closed (or released and closed) first.
    bool commit(std::string &error);

  private:
    std::string temporary_, destination_;
    int fd_ = -1;
    bool committed_ = false;
    bool keepExisting_ = false;
    bool inPlace_ = false; // a stream, pipe or device written as it stands

    // For a name that is written in place: true with fd_ set, or true with
    // error when it cannot be; false for a name of a file to replace.
    bool startInPlace(const std::string &target, std::string &error);
};

// Whether replacements made without saying keep existing files (the
// command line's --no-clobber); false at first. Host thread only.
void keepExistingFiles(bool keep);

// The message of a save that found its name taken while keeping existing
// files.
inline constexpr const char *kFileKept = "the file exists, and --no-clobber keeps it";

// Removes the temporary file of a replacement in progress, if there is one,
// so that a command interrupted while saving leaves nothing behind. Only
// unlinks: safe to call from a signal handler.
void removeUnfinishedSave();

} // namespace tavo
