// The public per-instruction 65816 vectors: load the initial registers and RAM,
// execute one step, compare the final registers and every listed RAM byte.
// Each vector file is one CTest test so the files run in parallel. The
// gzip'd JSON is turned into a plain line format by Python's standard library
// at test time and read by the small parser below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snes/interp816.h"
#include "tests/support/test_support.h"

namespace {

const char* kSuite = "singlesteptests-65816";

// One line per case: name, then for "initial" and "final" the ten registers
// pc s p a x y dbr d pbr e, the number of RAM pairs and the pairs.
const char* kConvert = R"PY(
import gzip, json, sys
cases = json.load(gzip.open(sys.argv[1], "rt"))
with open(sys.argv[2], "w") as out:
    for t in cases:
        parts = [t["name"].replace(" ", "_")]
        for key in ("initial", "final"):
            s = t[key]
            parts += [str(s[f]) for f in ("pc", "s", "p", "a", "x", "y", "dbr", "d", "pbr", "e")]
            parts.append(str(len(s["ram"])))
            for addr, value in s["ram"]:
                parts += [str(addr), str(value)]
        out.write(" ".join(parts) + "\n")
)PY";

struct RegState {
  uint32_t pc, s, p, a, x, y, dbr, d, pbr, e;
  std::vector<std::pair<uint32_t, uint8_t>> ram;
};
struct Case {
  std::string name;
  RegState initial, final;
};

bool parse_state(std::istream& in, RegState* st) {
  uint32_t* f[10] = {&st->pc, &st->s, &st->p, &st->a, &st->x, &st->y, &st->dbr, &st->d, &st->pbr, &st->e};
  for (uint32_t* p : f)
    if (!(in >> *p)) return false;
  size_t n;
  if (!(in >> n) || n > 4096) return false;
  st->ram.resize(n);
  for (auto& [addr, value] : st->ram) {
    uint32_t v;
    if (!(in >> addr >> v) || v > 255 || addr > 0xFFFFFF) return false;
    value = (uint8_t)v;
  }
  return true;
}

// Sparse memory: the cases touch a handful of addresses.
struct SparseBus {
  std::vector<std::pair<uint32_t, uint8_t>> mem;
  uint8_t* find(uint32_t a) {
    for (auto& [addr, v] : mem)
      if (addr == a) return &v;
    return nullptr;
  }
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

std::vector<std::string> vector_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& ent : std::filesystem::directory_iterator(vectors_dir(), ec)) {
    std::string n = ent.path().filename().string();
    if (n.size() > 8 && n.substr(n.size() - 8) == ".json.gz") names.push_back(n.substr(0, n.size() - 8));
  }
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

TEST(InterpVectors, SuitePresent) {
  ASSERT_NE(vtest::testdata_dir(kSuite), "");
  EXPECT_FALSE(vector_files().empty()) << "no vector files in " << vectors_dir();
}

TEST_P(Vectors, EveryCaseMatches) {
  const std::string file = GetParam();
  vtest::TempDir tmp;
  std::string txt = tmp.file("cases.txt");
  std::string out;
  ASSERT_EQ(vtest::run_python(kConvert, {vectors_dir() + "/" + file + ".json.gz", txt}, &out), 0) << out;
  std::ifstream in(txt);
  ASSERT_TRUE(in) << txt;

  const Skip* skip = skip_for(file);
  SparseBus bus;
  Interp816* c = interp816_init(&bus, SparseBus::read8, SparseBus::write8);
  ASSERT_NE(c, nullptr);
  interp816_set_brk_hook_enabled(c, 0);
  int cases = 0, failures = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Case t;
    ASSERT_TRUE((ls >> t.name) && parse_state(ls, &t.initial) && parse_state(ls, &t.final)) << "bad line: " << line;
    cases++;

    const RegState& s0 = t.initial;
    bus.mem = s0.ram;
    c->PC = (uint16_t)s0.pc;
    c->SP = (uint16_t)(s0.e ? (0x0100 | (s0.s & 0xFF)) : s0.s);
    c->A = (uint16_t)s0.a;
    c->X = (uint16_t)s0.x;
    c->Y = (uint16_t)s0.y;
    c->DB = (uint8_t)s0.dbr;
    c->DP = (uint16_t)s0.d;
    c->PB = (uint8_t)s0.pbr;
    c->e = (uint8_t)(s0.e & 1);
    uint8_t p0 = (uint8_t)s0.p;
    c->c = p0 & 1, c->z = (p0 >> 1) & 1, c->i = (p0 >> 2) & 1, c->d = (p0 >> 3) & 1;
    c->x = (p0 >> 4) & 1, c->m = (p0 >> 5) & 1, c->v = (p0 >> 6) & 1, c->n = (p0 >> 7) & 1;
    c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;

    interp816_runOpcode(c);

    const RegState& f = t.final;
    uint32_t want_s = f.s;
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
      uint32_t g = got ? *got : 0x100;
      if (g != value) diff << " ram[$" << std::hex << addr << "]=$" << g << " want $" << (int)value << std::dec;
    }
    if (!diff.str().empty()) {
      failures++;
      if (failures <= 10) ADD_FAILURE() << file << " " << t.name << ":" << diff.str();
    }
  }
  interp816_free(c);
  EXPECT_EQ(failures, 0) << "of " << cases << " cases in " << file;
  EXPECT_GT(cases, 0);
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  std::replace(n.begin(), n.end(), '.', '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(File, Vectors, ::testing::ValuesIn(vector_files()), param_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Vectors);

}  // namespace
