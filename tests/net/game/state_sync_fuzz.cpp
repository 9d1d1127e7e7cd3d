// What a host can send a guest's shared menu and load sync, from a peer the
// input plays on a scripted wire: state probes with any op, tag, size and
// code (control codes among them), and blobs of any op and tag ("PNST" slot
// copies, snapshots, raw slot files), plus "PNST" blobs straight into
// np_store_slot_blob. The guest runs on the fixture title's machine, put back
// on one state before each input, with its save root in a temporary folder.
// Afterwards every file lies in that save root, every slot file is one the
// menu can read, and every thumbnail is whole.
//
// Input: byte 0 flags (bit 0 the validation switch), then actions:
//   0 probe:    op, tag, u32 size, u32 code
//   1 transfer: op, tag, u16 length, the bytes (bit 7 of op: a "PNST" header
//               with the length as N goes in front)
//   2 store:    slot, u16 length, the bytes
//   3 time:     u16 sim tick, u8 milliseconds
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/savestate_menu.h"
#include "platform/byte_order.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"
#include "tests/net/game/np_peer_pair.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/fuzz_reader.h"
#include "tests/tools/romrun_session.h"

namespace fs = std::filesystem;

namespace {

uint64_t s_now = 0;
uint64_t test_clock() { return s_now; }

int write_slot(int slot) {
  char path[512];
  if (!np_slot_path(slot, path, sizeof path)) return 0;
  RtlEnsureSaveDir();
  return RtlSaveSnapshotRingBlanked(path) ? 1 : 0;
}

const SnesNpMenuServices kQuiet = {
    [] {}, [] {}, [](int) {}, [](const char*, int) {}, write_slot, [](int) {}, [](int) {},
};

struct World {
  romrun::Session game;
  std::vector<uint8_t> baseline;
  std::string root;
};

World& world() {
  static World* w = [] {
    World* w = new World();
    std::string error;
    if (!w->game.open(vtest::fuzz_required_file(VANTARIS_FUZZ_ROM), romrun::Driver::kGeneric, &error)) {
      fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      abort();
    }
    for (int i = 0; i < 10; i++) w->game.run(0);
    w->baseline.resize(RtlRollbackSnapshotBound());
    w->baseline.resize(RtlRollbackSaveToMemory(w->baseline.data(), w->baseline.size()));
    // The folder is named in full: libFuzzer reads and writes its corpus
    // relative to the working folder, which stays as it is.
    char tmpl[] = "/tmp/fuzz_np_state_sync.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    w->root = tmpl;
    atexit([] {
      std::error_code ec;
      fs::remove_all(world().root, ec);
    });
    RtlSetSaveRoot((w->root + "/saves/netplay").c_str());
    np_menu_set_services_for_tests(&kQuiet);
    np_clock_override(test_clock);
    return w;
  }();
  return *w;
}

void check_files(const std::string& root) {
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().lexically_normal().string();
    if (path.rfind(root + "/saves/netplay/", 0) != 0) __builtin_trap();  // outside the guest's save root
    const uintmax_t size = e.file_size();
    const bool thumb = path.size() > 6 && path.compare(path.size() - 6, 6, ".thumb") == 0;
    if (thumb) {
      if (size != (uintmax_t)kSnesThumbFileBytes) __builtin_trap();
      std::vector<uint8_t> data(size);
      FILE* f = fopen(path.c_str(), "rb");
      if (!f || fread(data.data(), 1, size, f) != size) __builtin_trap();
      fclose(f);
      if (!snes_savestate_thumb_parse(data.data(), data.size(), nullptr)) __builtin_trap();
    } else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".sav") == 0) {
      if (size == 0 || size > SNES_NP_SLOT_FILE_MAX) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  if (!RtlRollbackLoadFromMemory(w.baseline.data(), w.baseline.size())) abort();
  std::error_code ec;
  fs::remove_all(w.root + "/saves", ec);
  vtest::FuzzReader in{data, size, 0};
  const uint8_t flags = in.byte();
  setenv("SNES_NET_MENU_FORCE_MISMATCH", flags & 1 ? "1" : "0", 1);
  np_menu_reread_env_for_tests();
  s_now = 100000;
  vorn_os_test_clock_set(1000000);

  nptest::PeerPair pair;
  if (!pair.open(2, 1, 0)) abort();
  auto rounds = [&](int n) {
    for (int i = 0; i < n; i++) {
      // The peer releases whatever comes back to it and answers nothing.
      pair.round([&] { pair.peer_drop_received(); });
      s_now += 3;
      vorn_os_test_clock_advance(3);
    }
  };
  for (int actions = 0; in.more() && actions < 32; actions++) {
    switch (in.byte() % 4) {
      case 0: {
        const uint8_t op = in.byte(), tag = in.byte();
        const uint32_t probe_size = in.u32(), code = in.u32();
        vorn_session_state_probe_finish(pair.peer);
        vorn_session_state_probe(pair.peer, op, tag, probe_size, code);
        rounds(3);
        break;
      }
      case 1: {
        const uint8_t op = in.byte(), tag = in.byte();
        const std::string bytes = in.bytes(in.u16());
        std::vector<uint8_t> blob(bytes.begin(), bytes.end());
        if (op & 0x80) {
          std::vector<uint8_t> head = {'P', 'N', 'S', 'T', 0, 0, 0, 0};
          le_put32(head.data() + 4, (uint32_t)blob.size());
          blob.insert(blob.begin(), head.begin(), head.end());
        }
        if (blob.empty()) break;
        if (vorn_session_state_begin(pair.peer, (uint8_t)(op & 0x7F), tag, blob.data(), blob.size()) != 0) break;
        for (int i = 0; i < 64 && vorn_session_state_busy(pair.peer); i++) rounds(1);
        rounds(2);
        break;
      }
      case 2: {
        const int slot = (int)in.byte() - 4;
        const std::string blob = in.bytes(in.u16());
        np_store_slot_blob(slot, reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
        break;
      }
      default:
        pair.set_tick(in.u16());
        s_now += in.byte();
        rounds(1);
        break;
    }
    if (g_np.menu_state < 0 || g_np.menu_state > 9 || g_np.load_state < 0 || g_np.load_state > 3) __builtin_trap();
  }
  pair.close();
  snes_netplay_clear_return_to_lobby();
  check_files(w.root);
  return 0;
}
