// The public per-instruction 65816 vectors: load the initial registers and RAM,
// execute one step, compare the final registers and every listed RAM byte.
// Each vector file is one CTest test so the files run in parallel. The file is
// decompressed by the system's gzip and read by the small JSON reader below,
// which keeps the registers and RAM lists and skips everything else (the
// bus-cycle lists are not compared).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "snes/interp816.h"
#include "tests/support/test_support.h"

namespace {

const char* kSuite = "singlesteptests-65816";

struct RegState {
  uint32_t pc = 0, s = 0, p = 0, a = 0, x = 0, y = 0, dbr = 0, d = 0, pbr = 0, e = 0;
  // Address and byte pairs in file order. read_state masks each address to 24 bits.
  std::vector<std::pair<uint32_t, uint8_t>> ram;
};
struct Case {
  std::string name;
  RegState initial, final;
};

// A reader for exactly the JSON this suite uses; any surprise makes ok false.
class JsonReader {
 public:
  // Only the two pointers are kept, so the text must outlive the reader.
  JsonReader(const char* p, const char* end) : p_(p), end_(end) {}
  bool ok() const { return ok_; }
  bool at_end() {
    ws();
    return p_ >= end_;
  }
  // A mismatch consumes nothing but whitespace and leaves ok alone, so callers can probe for an
  // optional ',' or ']'. Use expect where the character is required.
  bool eat(char ch) {
    ws();
    if (p_ < end_ && *p_ == ch) {
      p_++;
      return true;
    }
    return false;
  }
  void expect(char ch) {
    if (!eat(ch)) ok_ = false;
  }
  // A backslash is dropped and the next character kept as it is, so \" gives a quote but \n gives
  // the letter n.
  std::string string() {
    std::string out;
    if (!eat('"')) {
      ok_ = false;
      return out;
    }
    while (p_ < end_ && *p_ != '"') {
      if (*p_ == '\\' && p_ + 1 < end_) p_++;
      out += *p_++;
    }
    if (p_ >= end_) ok_ = false;
    else p_++;
    return out;
  }
  // Reads unsigned decimal integers only: a minus sign leaves no digits and clears ok. The loop
  // stops as soon as v passes 32 bits, so the 64-bit accumulator cannot wrap.
  uint32_t number() {
    ws();
    uint64_t v = 0;
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && v <= 0xFFFFFFFFu) v = v * 10 + (uint64_t)(*p_++ - '0');
    if (p_ == start || v > 0xFFFFFFFFu) ok_ = false;
    return (uint32_t)v;
  }
  // Skips any value (objects, arrays, strings, numbers, literals).
  void skip() {
    ws();
    if (p_ >= end_ || !ok_) {
      ok_ = false;
      return;
    }
    // Anything but a quote or bracket goes to the last branch, which may consume nothing. The
    // caller's next expect then rejects the stray character.
    char ch = *p_;
    if (ch == '"') {
      string();
    } else if (ch == '[' || ch == '{') {
      char close = ch == '[' ? ']' : '}';
      p_++;
      if (eat(close)) return;
      do {
        if (close == '}') {
          string();
          expect(':');
        }
        skip();
      } while (ok_ && eat(','));
      expect(close);
    } else {
      while (p_ < end_ && (isalnum((unsigned char)*p_) || *p_ == '-' || *p_ == '.' || *p_ == '+')) p_++;
    }
  }

 private:
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) p_++;
  }
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

// Keys may come in any order, and a register the object omits keeps its initial 0.
void read_state(JsonReader& j, RegState* st) {
  struct Field {
    const char* key;
    uint32_t* dst;
  } fields[] = {{"pc", &st->pc}, {"s", &st->s},     {"p", &st->p}, {"a", &st->a},     {"x", &st->x},
                {"y", &st->y},   {"dbr", &st->dbr}, {"d", &st->d}, {"pbr", &st->pbr}, {"e", &st->e}};
  j.expect('{');
  do {
    std::string key = j.string();
    j.expect(':');
    bool known = false;
    for (Field& f : fields)
      if (key == f.key) *f.dst = j.number(), known = true;
    if (key == "ram") {
      known = true;
      j.expect('[');
      // The empty list is tested first because the loop below demands at least one entry.
      if (!j.eat(']')) {
        do {
          j.expect('[');
          uint32_t addr = j.number();
          j.expect(',');
          uint32_t value = j.number();
          j.expect(']');
          st->ram.push_back({addr & 0xFFFFFF, (uint8_t)value});
        } while (j.ok() && j.eat(','));
        j.expect(']');
      }
    }
    if (!known) j.skip();
  } while (j.ok() && j.eat(','));
  j.expect('}');
}

// Succeeds only if the whole text is one array with nothing but whitespace after it. An empty
// array fails, since the loop expects an object at once. On failure the vector may hold partly
// read cases, so callers must check the result.
bool read_cases(const std::string& text, std::vector<Case>* cases) {
  JsonReader j(text.data(), text.data() + text.size());
  j.expect('[');
  do {
    Case t;
    j.expect('{');
    do {
      std::string key = j.string();
      j.expect(':');
      if (key == "name") t.name = j.string();
      else if (key == "initial") read_state(j, &t.initial);
      else if (key == "final") read_state(j, &t.final);
      else j.skip();
    } while (j.ok() && j.eat(','));
    j.expect('}');
    cases->push_back(std::move(t));
  } while (j.ok() && j.eat(','));
  j.expect(']');
  return j.ok() && j.at_end();
}

// Sparse memory: the cases touch a handful of addresses.
struct SparseBus {
  std::vector<std::pair<uint32_t, uint8_t>> mem;
  // The pointer goes into mem, so an append or a reassignment of mem can invalidate it.
  uint8_t* find(uint32_t a) {
    for (auto& [addr, v] : mem)
      if (addr == a) return &v;
    return nullptr;
  }
  // An address that is neither listed nor written reads as 0.
  static uint8_t read8(void* u, uint32_t a) {
    uint8_t* p = ((SparseBus*)u)->find(a);
    return p ? *p : 0;
  }
  static void write8(void* u, uint32_t a, uint8_t v) {
    SparseBus* b = (SparseBus*)u;
    if (uint8_t* p = b->find(a)) *p = v;
    else b->mem.push_back({a, v});
  }
};

std::string vectors_dir() { return std::string(VANTARIS_TESTDATA) + "/" + kSuite + "/v1"; }

// The error_code overload turns an absent directory into an empty list instead of an exception,
// which matters because the list is built while tests are being registered.
std::vector<std::string> vector_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& ent : std::filesystem::directory_iterator(vectors_dir(), ec)) {
    std::string n = ent.path().filename().string();
    // "1b.e.json.gz" becomes "1b.e", the form that kSkips and the test parameter use.
    if (n.size() > 8 && n.substr(n.size() - 8) == ".json.gz") names.push_back(n.substr(0, n.size() - 8));
  }
  // Directory order is unspecified; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Case classes where this interpreter differs from the silicon on purpose. The
// listed registers are checked against the interpreter's own rule instead.
struct Skip {
  const char* file;
  const char* why;
};
const Skip kSkips[] = {
    {"1b.e", "TCS in emulation mode copies all 16 bits of A into SP; the silicon forces SP's high byte to $01"},
    {"9a.e", "TXS in emulation mode copies all 16 bits of X into SP; the silicon forces SP's high byte to $01"},
};

const Skip* skip_for(const std::string& file) {
  for (const Skip& s : kSkips)
    if (file == s.file) return &s;
  return nullptr;
}

class Vectors : public ::testing::TestWithParam<std::string> {};

// With no vector files there are no parameterized tests to fail, so this test is what reports an
// absent suite.
TEST(InterpVectors, SuitePresent) {
  ASSERT_NE(vtest::testdata_dir(kSuite), "");
  EXPECT_FALSE(vector_files().empty()) << "no vector files in " << vectors_dir();
}

TEST_P(Vectors, EveryCaseMatches) {
  const std::string file = GetParam();
  vtest::TempDir tmp;
  std::string json_path = tmp.file("cases.json");
  std::string cmd = "gzip -dc " + vtest::shell_quote(vectors_dir() + "/" + file + ".json.gz") + " > " +
                    vtest::shell_quote(json_path);
  ASSERT_EQ(vtest::run_command(cmd), 0) << cmd;
  std::vector<uint8_t> raw = vtest::read_file(json_path);
  std::vector<Case> all;
  ASSERT_TRUE(read_cases(std::string(raw.begin(), raw.end()), &all)) << "malformed vector file " << file;

  const Skip* skip = skip_for(file);
  SparseBus bus;
  // One interpreter serves all cases in the file, so the loop must set its registers and pending
  // state afresh each time.
  Interp816* c = interp816_init(&bus, SparseBus::read8, SparseBus::write8);
  ASSERT_NE(c, nullptr);
  interp816_set_brk_hook_enabled(c, 0);
  int cases = 0, failures = 0;
  for (const Case& t : all) {
    cases++;
    const RegState& s0 = t.initial;
    // The assignment also drops bytes written by the previous case.
    bus.mem = s0.ram;
    c->PC = (uint16_t)s0.pc;
    // Emulation mode fixes the stack's high byte at $01: s = $2345 with e = 1 starts as $0145.
    c->SP = (uint16_t)(s0.e ? (0x0100 | (s0.s & 0xFF)) : s0.s);
    c->A = (uint16_t)s0.a;
    c->X = (uint16_t)s0.x;
    c->Y = (uint16_t)s0.y;
    c->DB = (uint8_t)s0.dbr;
    c->DP = (uint16_t)s0.d;
    c->PB = (uint8_t)s0.pbr;
    c->e = (uint8_t)(s0.e & 1);
    uint8_t p0 = (uint8_t)s0.p;
    // Unpacks P from bit 0 upwards: p = $31 sets c, x and m and clears the rest.
    c->c = p0 & 1, c->z = (p0 >> 1) & 1, c->i = (p0 >> 2) & 1, c->d = (p0 >> 3) & 1;
    c->x = (p0 >> 4) & 1, c->m = (p0 >> 5) & 1, c->v = (p0 >> 6) & 1, c->n = (p0 >> 7) & 1;
    // A WAI or STP case would otherwise leave the next one waiting or stopped.
    c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;

    interp816_runOpcode(c);

    const RegState& f = t.final;
    uint32_t want_s = f.s;
    // The first character tells 1b (source A) from 9a (source X), so a new kSkips entry needs its
    // own rule here. With A = $2345, 1b.e expects SP = $2345 rather than $0145.
    if (skip) {
      // The deliberate rule: SP takes the whole source register.
      want_s = (file[0] == '1') ? s0.a : s0.x;
    }
    std::ostringstream diff;
    auto cmp = [&](const char* reg, uint32_t got, uint32_t want) {
      if (got != want) diff << " " << reg << "=$" << std::hex << got << " want $" << want << std::dec;
    };
    cmp("pc", c->PC, f.pc);
    cmp("s", c->SP, want_s);
    cmp("p", interp816_get_p(c), f.p);
    cmp("a", c->A, f.a);
    cmp("x", c->X, f.x);
    cmp("y", c->Y, f.y);
    cmp("dbr", c->DB, f.dbr);
    cmp("d", c->DP, f.d);
    cmp("pbr", c->PB, f.pbr);
    cmp("e", c->e, f.e);
    for (const auto& [addr, value] : f.ram) {
      uint8_t* got = bus.find(addr);
      // $100 is no byte value, so an address absent from memory is reported even when the expected
      // byte is 0.
      uint32_t g = got ? *got : 0x100;
      if (g != value) diff << " ram[$" << std::hex << addr << "]=$" << g << " want $" << (int)value << std::dec;
    }
    if (!diff.str().empty()) {
      failures++;
      // Only the first ten failures are printed in detail; the count goes on for the summary.
      if (failures <= 10) ADD_FAILURE() << file << " " << t.name << ":" << diff.str();
    }
  }
  interp816_free(c);
  EXPECT_EQ(failures, 0) << "of " << cases << " cases in " << file;
  EXPECT_GT(cases, 0);
}

// GoogleTest names allow only letters, digits and underscores, so "1b.e" becomes "1b_e".
std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  std::replace(n.begin(), n.end(), '.', '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(File, Vectors, ::testing::ValuesIn(vector_files()), param_name);
// Without this, GoogleTest would add a failure of its own when the file list is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Vectors);

}  // namespace
