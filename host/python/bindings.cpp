// The Python module `plisk`: the command line's commands run in this process
// (the module loaded and run through the host as tavo-host runs it), their
// documents handed back as dicts and the image as a numpy array. Built by
// pybind11; the GIL is released while a command runs, and commands run one
// at a time, since the host's state is the process's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/base.h"
#include "cli/cli.h"
#include "python/python.h"

namespace py = pybind11;

namespace {

using tavo::cli::InProcess;

// Sizes byStatus and bounds both the lookup in raiseStatus and the loop that fills ERRORS. A row
// in kClasses with a higher status needs this raised first, since byStatus is indexed by the
// status itself.
constexpr int kHighestStatus = 8;

// The exception classes, plisk.Error and one per exit status; a status
// without a class of its own raises plisk.Error.
struct ErrorClasses {
    py::object base;
    std::array<py::object, kHighestStatus + 1> byStatus; // [0] unused
};
// Filled by defineErrors while the module is imported, then read by raiseStatus. The object is
// never deleted: a static destructor would drop Python references at process exit, when the
// interpreter may already be gone.
ErrorClasses &errorClasses() {
    static ErrorClasses *classes = new ErrorClasses; // lives as long as the interpreter
    return *classes;
}

std::mutex &commandMutex() {
    static std::mutex mutex;
    return mutex;
}

// What a command left: its status, the error that ended it ("" for none) and
// what it handed back.
struct Outcome {
    int status = 0;
    std::string error;
    // Works both ways: keepImage and scene are set before the run, and report, listing and image
    // are read after it.
    InProcess in;
};

// Runs without the GIL, so it takes and leaves plain C++ values only. What the command throws as a
// std::exception ends up in outcome, and the callers turn it into a Python exception once they
// hold the GIL again.
void runCommand(const std::vector<std::string> &args, Outcome &outcome) {
    py::gil_scoped_release released;
    // Taken after the GIL is released, so a thread waiting its turn doesn't stop the other Python
    // threads. On return the locals go in reverse order: the mutex is freed first, then the GIL is
    // taken back, so no thread waits for the GIL while holding the mutex.
    const std::lock_guard<std::mutex> one(commandMutex());
    try {
        const tavo::cli::Options options = tavo::cli::parseArguments(args);
        outcome.status = tavo::cli::runCommandInProcess(options, outcome.in);
    } catch (const std::bad_alloc &) {
        // This handler stands before the one for std::exception, its base class, which would
        // otherwise catch it first.
        outcome.status = tavo::cli::kExitInternal;
        outcome.error = "out of memory";
    } catch (const std::exception &e) {
        outcome.status = tavo::cli::statusOf(e);
        outcome.error = e.what();
    }
}

py::object fromJson(const std::string &text) {
    // No document becomes None, which finish takes to mean that the command left no report.
    if (text.empty()) return py::none();
    return py::module_::import("json").attr("loads")(py::str(text));
}

// The image as a height x width x 3 array of bytes that owns its pixels.
py::object imageArray(std::unique_ptr<tavo::Pixmap> image) {
    if (!image) return py::none();
    tavo::Pixmap *pixels = image.release();
    // The capsule takes over the released Pixmap and deletes it when the last array that refers to
    // it goes. Handing it to the array as its base also makes numpy use these pixels in place
    // rather than copy them.
    py::capsule owner(pixels, [](void *p) { delete static_cast<tavo::Pixmap *>(p); });
    const auto height = static_cast<py::ssize_t>(pixels->height),
               width = static_cast<py::ssize_t>(pixels->width);
    // Shape, then strides in bytes: rows are packed without padding. An image 4 pixels wide steps
    // 12 bytes per row, 3 per pixel and 1 per channel.
    return py::array_t<uint8_t>({height, width, py::ssize_t(3)}, {width * 3, py::ssize_t(3), py::ssize_t(1)},
                                pixels->rgb.data(), owner);
}

// The report's own status when it has one (the worst of the runs, or the
// command's), else the outcome's; the message of the error or of the worst run.
[[noreturn]] void raiseStatus(int status, const std::string &message, const py::object &report,
                              const py::object &image) {
    ErrorClasses &classes = errorClasses();
    // The range is tested before the index. An entry that was never set is a null object and tests
    // false, so it falls back to the base class, as does a status of 9.
    const py::object &cls = status >= 1 && status <= kHighestStatus && classes.byStatus[size_t(status)]
                                ? classes.byStatus[size_t(status)]
                                : classes.base;
    py::object error = cls(py::str(message));
    // Set on the instance because plisk.Error has no status of its own; only its subclasses carry
    // one on the class.
    error.attr("status") = status;
    error.attr("report") = report;
    error.attr("image") = image;
    // error_already_set picks up the error that is pending in Python, so the error has to be set
    // before it is constructed.
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

// Goes by the order of the runs: the first whose reason is there and not None gives the message.
// Reasons of None, "a" and "b" give "a"; no reason at all gives "".
std::string runsReason(const py::object &report) {
    if (report.is_none()) return "";
    for (const py::handle run : report["runs"]) {
        const py::object reason = py::reinterpret_borrow<py::dict>(run).attr("get")("reason");
        if (!reason.is_none()) return py::str(reason);
    }
    return "";
}

// The outcome as the caller takes it: the report, or the exception of its
// status.
py::object finish(Outcome &outcome, const py::object &image) {
    py::object report = fromJson(outcome.in.report);
    int status = outcome.status;
    // A report's status replaces the outcome's even when it is 0, and then the report is returned
    // normally. Without a report the outcome's status stands, and status 0 returns None.
    if (!report.is_none()) status = report["status"].cast<int>();
    if (status == 0) return report;
    std::string message = outcome.error.empty() ? runsReason(report) : outcome.error;
    // The last resort, so that the exception has some text: status 4 without an error or a reason
    // reads "exit status 4".
    if (message.empty()) message = "exit status " + std::to_string(status);
    raiseStatus(status, message, report, image);
}

// os.fspath takes a str or a path object such as pathlib.Path and raises TypeError for a number or
// None, so a wrong argument fails before a command starts.
std::string pathText(const py::object &path) {
    return py::str(py::module_::import("os").attr("fspath")(path));
}

// --NAME for name (underscores as dashes), output as -o. None and False
// give nothing, True the option alone, a list or tuple of texts the option
// once for each (--select, --hide-service), one of numbers the numbers
// joined with commas (colours).
void addOption(std::vector<std::string> &args, const std::string &key, const py::handle &value) {
    // False is told by its type, not its value: width=0 is an int and still gives "--width 0".
    if (value.is_none() || (py::isinstance<py::bool_>(value) && !value.cast<bool>())) return;
    std::string name = "--" + key;
    for (char &c : name)
        if (c == '_') c = '-';
    if (key == "output") name = "-o";
    // Must come before the general case at the end, which would add the text "True" as the
    // option's value.
    if (py::isinstance<py::bool_>(value)) {
        args.push_back(name);
        return;
    }
    if ((py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value))) {
        const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        // Starts false for an empty list, which then falls to the loop over texts and adds
        // nothing. One item that is no number makes the whole list count as texts.
        bool numbers = items.size() > 0;
        for (const py::handle item : items)
            numbers = numbers && (py::isinstance<py::int_>(item) || py::isinstance<py::float_>(item));
        // edge_color=(255, 0, 0) becomes the two arguments "--edge-color" and "255,0,0".
        if (numbers) {
            std::string joined;
            for (const py::handle item : items)
                joined += (joined.empty() ? "" : ",") + std::string(py::str(item));
            args.push_back(name);
            args.push_back(joined);
            return;
        }
        for (const py::handle item : items) {
            args.push_back(name);
            args.push_back(py::str(item));
        }
        return;
    }
    args.push_back(name);
    // A path object goes through os.fspath, everything else through str(): 512 gives "512". A
    // plain str has no __fspath__ and is passed as it is.
    args.push_back(py::hasattr(value, "__fspath__") ? pathText(py::reinterpret_borrow<py::object>(value))
                                                    : std::string(py::str(value)));
}

void addOptions(std::vector<std::string> &args, const py::kwargs &options) {
    for (const auto &entry : options)
        addOption(args, py::str(entry.first), entry.second);
}

py::object list(const py::object &path, const py::kwargs &options) {
    std::vector<std::string> args{"--list"};
    addOptions(args, options);
    args.insert(args.end(), {"--", pathText(path)});
    Outcome outcome;
    runCommand(args, outcome);
    // Called for the exception it raises; the listing is a document apart from the report that
    // finish returns.
    if (outcome.status != 0) finish(outcome, py::none());
    return fromJson(outcome.in.listing);
}

// The draw commands' arguments: the layer, size and output first, then the
// panel options in the order given.
std::vector<std::string> drawArguments(const py::object &layer, const py::object &width,
                                       const py::object &height, const py::object &output,
                                       const py::kwargs &options) {
    // None adds nothing in addOption, so arguments the caller left out don't appear and the
    // command's own defaults hold.
    std::vector<std::string> args;
    addOption(args, "layer", layer);
    addOption(args, "width", width);
    addOption(args, "height", height);
    addOptions(args, options);
    // Comes after the caller's options, so the order is layer, width, height, options, -o.
    addOption(args, "output", output);
    return args;
}

py::object finishDrawing(Outcome &outcome, bool keep) {
    // Made before finish is called, so that an exception can carry the image too. The pixels are
    // moved out of outcome, which has none afterwards.
    py::object image = keep ? imageArray(std::move(outcome.in.image)) : py::none();
    py::object report = finish(outcome, image);
    if (!keep) return report;
    return py::make_tuple(report, image);
}

py::object draw(const py::object &path, const py::object &layer, const py::object &width,
                const py::object &height, const py::object &output, const py::kwargs &options) {
    std::vector<std::string> args = drawArguments(layer, width, height, output, options);
    args.insert(args.end(), {"--", pathText(path)});
    Outcome outcome;
    // Has to be set before the run. Without an output file the image is kept in memory and
    // returned beside the report.
    outcome.in.keepImage = output.is_none();
    runCommand(args, outcome);
    return finishDrawing(outcome, outcome.in.keepImage);
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<uint32_t, py::array::c_style | py::array::forcecast>;

// Polygons as a 2-D array (every polygon with as many corners), or as a
// sequence of sequences of point indices.
void polygonArrays(const py::object &polygons, std::vector<uint32_t> &starts, IndexArray &verts) {
    if (py::isinstance<py::array>(polygons) && py::reinterpret_borrow<py::array>(polygons).ndim() == 2) {
        // The array type asks for 32-bit indices in contiguous row order, so the corners can be
        // read as one flat run, polygon after polygon.
        verts = IndexArray::ensure(polygons);
        if (!verts) throw py::error_already_set();
        const auto count = size_t(verts.shape(0)), corners = size_t(verts.shape(1));
        starts.resize(count + 1);
        // One entry more than there are polygons: two quads give 0, 4, 8.
        for (size_t p = 0; p <= count; ++p)
            starts[p] = static_cast<uint32_t>(p * corners);
        return;
    }
    std::vector<uint32_t> flat;
    // The leading 0 lets polygon p run from starts[p] to starts[p + 1], and keeps starts.back()
    // valid as the corner count when there are no polygons. Polygons of 3 and 4 corners give 0, 3,
    // 7.
    starts.assign(1, 0);
    for (const py::handle polygon : polygons) {
        // The cast throws on a negative index or one that is no integer.
        for (const py::handle corner : polygon)
            flat.push_back(corner.cast<uint32_t>());
        starts.push_back(static_cast<uint32_t>(flat.size()));
    }
    // Given no base object, the array copies the indices, which it must, as flat ends with this
    // function.
    verts = IndexArray(py::ssize_t(flat.size()), flat.data());
}

FloatArray floatColumns(const py::object &values, py::ssize_t columns, const char *what) {
    FloatArray array = FloatArray::ensure(values);
    if (!array) throw py::error_already_set();
    // The number of dimensions is tested first, because shape(1) throws on an array that has only
    // one.
    if (array.ndim() != 2 || array.shape(1) != columns)
        throw py::value_error(std::string("draw_mesh: ") + what + " must have the shape (n, " +
                              std::to_string(columns) + ")");
    return array;
}

py::object drawMesh(const py::object &points, const py::object &polygons, const py::object &uvs,
                    const py::object &width, const py::object &height, const py::object &output,
                    bool cornerUvs, const std::string &name, const std::string &surface,
                    const std::string &uvName, const py::kwargs &options) {
    // These arrays, like starts and verts, must stay alive until meshScene returns, as mesh below
    // is handed only bare pointers into them.
    const FloatArray pointArray = floatColumns(points, 3, "points");
    const FloatArray uvArray = floatColumns(uvs, 2, "uvs");
    std::vector<uint32_t> starts;
    IndexArray verts;
    polygonArrays(polygons, starts, verts);
    const size_t corners = starts.back();
    // Two triangles over 4 points need 6 rows with cornerUvs and 4 without.
    const size_t expected = cornerUvs ? corners : size_t(pointArray.shape(0));
    if (size_t(uvArray.shape(0)) != expected)
        throw py::value_error("draw_mesh: uvs has " + std::to_string(uvArray.shape(0)) + " rows for " +
                              std::to_string(expected) + (cornerUvs ? " corners" : " points"));

    tavo::python::MeshArrays mesh{pointArray.data(), size_t(pointArray.shape(0)), starts.data(),
                                  verts.data(),      starts.size() - 1,           uvArray.data(),
                                  cornerUvs};
    Outcome outcome;
    outcome.in.keepImage = output.is_none();
    // The layer is named from the same three names that meshScene gets. The defaults give
    // "Mesh/Default/Color/UVMap: (none)".
    std::vector<std::string> args = drawArguments(
        py::str(name + "/" + surface + "/Color/" + uvName + ": (none)"), width, height, output, options);
    // Stands where draw puts the file's path; the geometry itself comes through in.scene.
    args.insert(args.end(), {"--", "draw_mesh"});
    // Declared outside the block because outcome.in.scene points to it during runCommand.
    tavo::Scene scene;
    {
        // Confined to this block: runCommand releases the GIL itself and so must be entered with
        // it held.
        py::gil_scoped_release released;
        try {
            scene = tavo::python::meshScene(mesh, name, surface, uvName);
            outcome.in.scene = &scene;
        } catch (const tavo::HostError &e) {
            // Arrays that make no mesh are bad input, as a model file would be.
            outcome.status = tavo::cli::kExitInput;
            outcome.error = e.what();
        } catch (const std::bad_alloc &) {
            outcome.status = tavo::cli::kExitInternal;
            outcome.error = "out of memory";
        }
    }
    // The scene pointer is set only when meshScene succeeded. Otherwise the run is skipped, and
    // finishDrawing finds no report and raises the status and error noted above.
    if (outcome.in.scene) runCommand(args, outcome);
    return finishDrawing(outcome, outcome.in.keepImage);
}

void defineErrors(py::module_ &m) {
    ErrorClasses &classes = errorClasses();
    // The call returns a new reference, which reinterpret_steal takes over without counting it
    // again.
    classes.base = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "plisk.Error",
        "A command that did not end with status 0; status, report and image (or None) say how it ended.",
        PyExc_RuntimeError, nullptr));
    m.attr("Error") = classes.base;
    static const struct {
        int status;
        const char *name, *doc;
    } kClasses[] = {
        {1, "UsageError", "Status 1: a bad option or argument."},
        {2, "MissingError", "Status 2: something the module needs is missing."},
        {3, "NotSavedError", "Status 3: cancelled, or the choice was refused; nothing was saved."},
        {4, "NothingToDrawError", "Status 4: nothing to draw."},
        {5, "InputError", "Status 5: a scene, model, material or texture file cannot be read or is invalid."},
        {6, "OutputError", "Status 6: the image or report could not be written."},
        {7, "InternalError",
         "Status 7: the module or importer is missing, crashed or misbehaved, or memory ran out."},
        {8, "LimitError", "Status 8: a limit was reached."},
    };
    for (const auto &entry : kClasses) {
        const std::string qualified = std::string("plisk.") + entry.name;
        // Derived from plisk.Error, so that one except clause for the base catches them all.
        py::object cls = py::reinterpret_steal<py::object>(
            PyErr_NewExceptionWithDoc(qualified.c_str(), entry.doc, classes.base.ptr(), nullptr));
        // On the class as well, so the status can be read without an instance.
        cls.attr("status") = entry.status;
        m.attr(entry.name) = cls;
        classes.byStatus[size_t(entry.status)] = cls;
    }
    py::dict byStatus;
    for (int status = 1; status <= kHighestStatus; ++status)
        byStatus[py::int_(status)] = classes.byStatus[size_t(status)];
    m.attr("ERRORS") = byStatus;
}

} // namespace

PYBIND11_MODULE(plisk, m) {
    m.doc() = "Plisk's texture templates drawn in this process, through the stand-in host tavo-host.";
    // Comes before the commands are defined, since raiseStatus relies on the classes it stores.
    defineErrors(m);
    m.attr("__version__") = TAVO_HOST_VERSION;
    // Keywords not named by a py::arg are gathered in kwargs and become command options through
    // addOptions, in the order given.
    m.def("list", &list, py::arg("path"),
          "The --list document of the scene or model file as a dict; options as tavo-host's, "
          "select=['A', 'B'] for --select A --select B.");
    m.def(
        "draw", &draw, py::arg("path"), py::kw_only(), py::arg("layer") = py::none(),
        py::arg("width") = py::none(), py::arg("height") = py::none(), py::arg("output") = py::none(),
        "Runs the module on the scene or model file with these panel actions and options (as tavo-host's, "
        "underscores for dashes: edge_color=(255, 0, 0), from_image_map=True). Returns the report as a dict "
        "when output names a file, else (report, image) with the image an array of height x width x 3 bytes "
        "and no file written. Raises plisk.Error's class of the exit status when it is not 0.");
    // corner_uvs, name, surface and uv_name are named here, so they reach drawMesh itself and are
    // not passed on as command options.
    m.def("draw_mesh", &drawMesh, py::arg("points"), py::arg("polygons"), py::arg("uvs"), py::kw_only(),
          py::arg("width") = py::none(), py::arg("height") = py::none(), py::arg("output") = py::none(),
          py::arg("corner_uvs") = false, py::arg("name") = "Mesh", py::arg("surface") = "Default",
          py::arg("uv_name") = "UVMap",
          "As draw, from arrays: points (n, 3), polygons (m, k) or a sequence of sequences of point indices, "
          "uvs (n, 2) per point, or one row per polygon corner with corner_uvs=True.");
}
