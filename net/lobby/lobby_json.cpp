// The JSON texts of the lobby: escaping client strings, the small writer the
// message builders use, and the reader of server messages. A server message is
// parsed once into a tree and every field is read from its own object, so a
// value (a name a player chose, a room's name) can never be read as a key.
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "platform/utf8.h"

using nlohmann::json;

namespace {

const char kTag[] = "vorn_lobby: ";
// Deeper than any message of the lobby nests; deeper texts are refused whole.
constexpr size_t kMaxDepth = 32;
// Message kinds whose wrong-typed values were logged on this connection.
constexpr int kNotedKinds = 48;
char s_noted[kNotedKinds][32];
int s_noted_count = 0;

// The length of the valid UTF-8 sequence starting at s (2..4), or 0 when the
// byte there starts none (a stray continuation, an overlong or surrogate form).
// The text is NUL-terminated, which no continuation byte matches.
size_t utf8_sequence(const unsigned char* s) {
  const size_t n = plat_utf8_decode(s, 4, nullptr);
  return n > 1 ? n : 0;
}

// The text with every byte that starts no valid UTF-8 character left out: such
// bytes can only stand inside strings, where they would otherwise make the
// whole message unreadable.
std::string valid_utf8(const char* text) {
  std::string out;
  const size_t len = strlen(text);
  out.reserve(len);
  const unsigned char* s = (const unsigned char*)text;
  for (size_t i = 0; i < len;) {
    const size_t n = plat_utf8_decode(s + i, len - i, nullptr);
    if (n == 0) {
      i++;
      continue;
    }
    out.append(text + i, n);
    i += n;
  }
  return out;
}

// Builds the tree from the parser's events. A key an object already holds is
// skipped together with its whole value, so the first one stays.
class FirstKeyTree : public nlohmann::json_sax<json> {
 public:
  explicit FirstKeyTree(json* root) : root_(root) {}
  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (stack_.back()->contains(k)) {
      skip_next_ = true;
      return true;
    }
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Where the next value goes: the root, the end of the open array, or the
  // open object under the last key.
  json* slot(json&& v) {
    if (stack_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    json& at = (*top)[key_];
    at = std::move(v);
    return &at;
  }
  bool put(json&& v) {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    slot(std::move(v));
    return true;
  }
  bool open(json&& v) {
    if (stack_.size() + skip_depth_ >= kMaxDepth) return false;
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      skip_depth_++;
      return true;
    }
    stack_.push_back(slot(std::move(v)));
    return true;
  }
  bool close() {
    if (skip_depth_ > 0) {
      skip_depth_--;
      return true;
    }
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  json* root_;
  std::vector<json*> stack_;
  std::string key_;
  bool skip_next_ = false;
  size_t skip_depth_ = 0;
};

const char* type_name_wanted(json::value_t t) {
  switch (t) {
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return "an integer";
  }
}

// The text cut to cap - 1 bytes without splitting a character, at an embedded
// NUL at the latest.
void copy_cut(char* dst, size_t cap, const std::string& v) {
  size_t n = strnlen(v.c_str(), v.size());
  if (n > cap - 1) n = plat_utf8_whole(v.c_str(), cap - 1);
  memcpy(dst, v.data(), n);
  dst[n] = 0;
}

}  // namespace

void json_note_wrong_type(const char* kind, const char* key, const char* wanted) {
  if (!kind || !kind[0]) return;
  for (int i = 0; i < s_noted_count; i++)
    if (strncmp(s_noted[i], kind, sizeof s_noted[i] - 1) == 0) return;
  if (s_noted_count < kNotedKinds) snprintf(s_noted[s_noted_count++], sizeof s_noted[0], "%s", kind);
  fprintf(stderr, "%sa \"%s\" message holds \"%s\" that is not %s; it is read as missing\n", kTag, kind,
          key ? key : "", wanted);
}

void json_note_unreadable(const char* text) {
  static const char kKind[] = "(unreadable)";
  for (int i = 0; i < s_noted_count; i++)
    if (strcmp(s_noted[i], kKind) == 0) return;
  if (s_noted_count < kNotedKinds) snprintf(s_noted[s_noted_count++], sizeof s_noted[0], "%s", kKind);
  fprintf(stderr, "%sa server message that is no JSON object was ignored: %.40s\n", kTag, text ? text : "");
}

void json_notes_reset(void) { s_noted_count = 0; }

// ---- Reading ----------------------------------------------------------------------------

JsonDoc::JsonDoc(const char* text) : tree_(new json()) {
  if (!text) return;
  const std::string clean = valid_utf8(text);
  FirstKeyTree sax(tree_);
  if (!json::sax_parse(clean, &sax, json::input_format_t::json, true) || !tree_->is_object()) *tree_ = json();
}

JsonDoc::~JsonDoc() { delete tree_; }

bool JsonDoc::ok() const { return tree_->is_object(); }

JsonObj JsonDoc::root(const char* kind) const { return JsonObj(ok() ? tree_ : nullptr, kind); }

const json* JsonObj::find(const char* key) const {
  if (!node_ || !key || !node_->is_object()) return nullptr;
  auto it = node_->find(key);
  return it == node_->end() ? nullptr : &*it;
}

bool JsonObj::has(const char* key) const { return find(key) != nullptr; }

const char* JsonObj::str(const char* key, char* dst, size_t cap) const {
  if (!dst || cap == 0) return nullptr;
  dst[0] = 0;
  const json* v = find(key);
  if (!v) return nullptr;
  if (!v->is_string()) {
    json_note_wrong_type(kind_, key, type_name_wanted(json::value_t::string));
    return nullptr;
  }
  copy_cut(dst, cap, v->get_ref<const std::string&>());
  return dst;
}

int JsonObj::num(const char* key, int def) const {
  const json* v = find(key);
  if (!v) return def;
  // Saturated: a server may send any digits.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > 2147483647u ? 2147483647 : (int)u;
  }
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    return i > 2147483647 ? 2147483647 : i < -2147483647 - 1 ? -2147483647 - 1 : (int)i;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // A whole number written with a fraction part is still that number.
    if (d == d && d >= -2147483648.0 && d <= 2147483647.0 && (double)(int64_t)d == d) return (int)(int64_t)d;
  }
  json_note_wrong_type(kind_, key, type_name_wanted(json::value_t::number_integer));
  return def;
}

int JsonObj::flag(const char* key, int def) const {
  const json* v = find(key);
  if (!v) return def;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  json_note_wrong_type(kind_, key, type_name_wanted(json::value_t::boolean));
  return def;
}

JsonObj JsonObj::obj(const char* key) const {
  const json* v = find(key);
  if (v && !v->is_object()) {
    json_note_wrong_type(kind_, key, type_name_wanted(json::value_t::object));
    v = nullptr;
  }
  return JsonObj(v, kind_);
}

JsonArr JsonObj::arr(const char* key) const {
  const json* v = find(key);
  if (v && !v->is_array()) {
    json_note_wrong_type(kind_, key, type_name_wanted(json::value_t::array));
    v = nullptr;
  }
  return JsonArr(v, kind_);
}

size_t JsonObj::text(char* out, size_t cap) const {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!node_) return 0;
  const std::string t = node_->dump(-1, ' ', false, json::error_handler_t::replace);
  if (t.size() >= cap) return 0;
  memcpy(out, t.c_str(), t.size() + 1);
  return t.size();
}

int JsonArr::size() const { return node_ ? (int)node_->size() : 0; }

JsonObj JsonArr::obj(int i) const {
  if (!node_ || i < 0 || (size_t)i >= node_->size()) return JsonObj();
  const json& e = (*node_)[(size_t)i];
  if (!e.is_object()) {
    json_note_wrong_type(kind_, "[]", type_name_wanted(json::value_t::object));
    return JsonObj();
  }
  return JsonObj(&e, kind_);
}

void lobby_copy(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  snprintf(dst, size, "%s", src ? src : "");
}

const char* json_get_str(const char* text, const char* key, char* dst, size_t cap) {
  if (!dst || cap == 0) return nullptr;
  dst[0] = 0;
  if (!text || !key) return nullptr;
  JsonDoc doc(text);
  return doc.root(nullptr).str(key, dst, cap);
}

int json_get_int(const char* text, const char* key, int def) {
  if (!text || !key) return def;
  JsonDoc doc(text);
  return doc.root(nullptr).num(key, def);
}

int json_get_bool(const char* text, const char* key, int def) {
  if (!text || !key) return def;
  JsonDoc doc(text);
  return doc.root(nullptr).flag(key, def);
}

// ---- Writing -----------------------------------------------------------------------

JsonWriter::JsonWriter(char* out, size_t cap) : out_(out), cap_(cap), ok_(out && cap > 0) {
  if (ok_) out_[0] = 0;
}

void JsonWriter::raw(const char* text, size_t len) {
  if (!ok_) return;
  if (n_ + len + 1 > cap_) {
    ok_ = false;
    return;
  }
  memcpy(out_ + n_, text, len);
  n_ += len;
  out_[n_] = 0;
}

void JsonWriter::raw(const char* text) { raw(text ? text : "", text ? strlen(text) : 0); }

void JsonWriter::str(const char* text, size_t esc_cap) {
  // The largest capacity of the catalogue is 4,096; anything wider is cut there.
  char esc[4096];
  if (esc_cap > sizeof esc) esc_cap = sizeof esc;
  esc[0] = 0;
  vorn_lobby_json_escape(text ? text : "", esc, esc_cap);
  raw("\"", 1);
  raw(esc);
  raw("\"", 1);
}

void JsonWriter::key_str(const char* key, const char* value, size_t esc_cap, bool first) {
  if (!first) raw(",", 1);
  raw("\"", 1);
  raw(key);
  raw("\":", 2);
  str(value, esc_cap);
}

void JsonWriter::key_int(const char* key, long long value) {
  char num[32];
  snprintf(num, sizeof num, "%lld", value);
  raw(",\"", 2);
  raw(key);
  raw("\":", 2);
  raw(num);
}

void JsonWriter::key_bool(const char* key, bool value) {
  raw(",\"", 2);
  raw(key);
  raw("\":", 2);
  raw(value ? "true" : "false");
}

int JsonWriter::result(size_t limit) const {
  if (!ok_ || n_ > limit) return -1;
  return (int)n_;
}


extern "C" {

int vorn_lobby_json_escape(const char* src, char* dst, size_t cap) {
  if (!src || !dst || cap == 0) return 0;
  size_t n = 0;
  const unsigned char* s = (const unsigned char*)src;
  // A piece of k bytes fits while n + k + 1 < cap: the output never holds more
  // than cap - 2 bytes, and neither an escape pair nor a UTF-8 character is cut.
  while (*s && n + 2 < cap) {
    unsigned char c = *s;
    char pair = 0;
    size_t take = 1;
    if (c == '\t') pair = 't';
    else if (c == '\n') pair = 'n';
    else if (c == '\r') pair = 'r';
    else if (c == '"' || c == '\\') pair = (char)c;
    if (pair) {
      if (n + 3 >= cap) break;
      dst[n++] = '\\';
      dst[n++] = pair;
      s++;
      continue;
    }
    if (c < 0x20) {  // other control characters are dropped
      s++;
      continue;
    }
    if (c >= 0x80) {
      take = utf8_sequence(s);
      if (take == 0) {  // not text: the server would refuse the whole frame
        s++;
        continue;
      }
      if (n + take + 1 >= cap) break;
    }
    memcpy(dst + n, s, take);
    n += take;
    s += take;
  }
  dst[n] = 0;
  return (int)n;
}

const char* vorn_lobby_json_get_str(const char* json_text, const char* key, char* dst, size_t cap) {
  return json_get_str(json_text, key, dst, cap);
}

int vorn_lobby_json_get_int(const char* json_text, const char* key, int def) { return json_get_int(json_text, key, def); }

int vorn_lobby_json_get_bool(const char* json_text, const char* key, int def) {
  return json_get_bool(json_text, key, def);
}

}  // extern "C"
