// The document from nlohmann's SAX events: every value goes straight to its
// place (the end of the array it is in, or the member its key made), so each
// event costs the same however big the document is.
#include "json_document/json_document.h"

#include <utility>
#include <vector>

namespace tavo {

namespace {

using json = nlohmann::json;

class DocumentBuilder {
  public:
    explicit DocumentBuilder(const JsonChecks &checks) : checks_(checks) {}

    json take() { return std::move(root_); }

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const json::string_t &) { return value(v); }
    bool string(json::string_t &v) { return value(std::move(v)); }
    bool binary(json::binary_t &v) { return value(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(json::object(), false); }
    bool start_array(std::size_t) { return open(json::array(), true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t &k) {
        checkDepth();
        Frame &frame = frames_.back();
        frame.key = k;
        json::object_t &object = open_.back()->get_ref<json::object_t &>();
        if (checks_.duplicateKey && object.count(k)) checks_.duplicateKey(elementPath(frames_.size()));
        slot_ = &object[std::move(k)];
        return true;
    }

    // Syntax errors and numbers out of range leave as the parser made them.
    template <class Exception> bool parse_error(std::size_t, const std::string &, const Exception &error) {
        throw error;
    }

  private:
    // One open array or object: in an array the element being read, in an
    // object the key being read.
    struct Frame {
        bool array;
        size_t index = 0;
        std::string key;
    };

    void checkDepth() const {
        if (checks_.maxDepth > 0 && open_.size() > size_t(checks_.maxDepth) && checks_.tooDeep)
            checks_.tooDeep();
    }

    // The value's place: the root, the end of the innermost array, or the
    // member that the last key made.
    json *place(json &&v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json &top = *open_.back();
        if (top.is_array()) {
            json::array_t &array = top.get_ref<json::array_t &>();
            array.push_back(std::move(v));
            return &array.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    bool value(json &&v) {
        checkDepth();
        place(std::move(v));
        elementDone();
        return true;
    }

    bool open(json &&container, bool array) {
        checkDepth();
        open_.push_back(place(std::move(container)));
        frames_.push_back({array, 0, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        frames_.pop_back();
        elementDone();
        return true;
    }

    void elementDone() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }

    // The path of the element being read in the first depth frames, as
    // "items[0].name": the key in an object, the index in an array.
    std::string elementPath(size_t depth) const {
        if (depth == 0) return "";
        const Frame &frame = frames_[depth - 1];
        const std::string container = elementPath(depth - 1);
        if (frame.array) return container + "[" + std::to_string(frame.index) + "]";
        return container.empty() ? frame.key : container + "." + frame.key;
    }

    const JsonChecks &checks_;
    json root_;
    std::vector<json *> open_; // the open arrays and objects, outermost first
    std::vector<Frame> frames_;
    json *slot_ = nullptr;
};

} // namespace

nlohmann::json parseJsonDocument(const char *begin, const char *end, const JsonChecks &checks) {
    DocumentBuilder builder(checks);
    json::sax_parse(begin, end, &builder);
    return builder.take();
}

} // namespace tavo
