// Random item tables (paths, choice tables, callbacks answering random values)
// and input sequences through the in-game menu's model and its software
// renderer on random frame sizes. After every step the model's limits hold;
// after every render of an open menu each frame pixel is opaque and the row
// padding is untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/recomp_runtime_ui.h"

namespace {

// Reads the fuzzer's bytes in order for the table, the callbacks and the steps alike. Past the end
// u8 returns 0, so code that runs out of input midway still finishes.
struct Input {
  const uint8_t* data;
  size_t size, pos = 0;
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | u8();
    return v;
  }
  bool done() const { return pos >= size; }
  // A short text from a small alphabet with slashes, newlines and high bytes.
  std::string text(size_t max) {
    // The length comes from one byte, so a text has at most 255 characters even for a larger max.
    // The - 1 leaves out the array's terminator, and the two bytes of the accented letter are
    // picked separately, which can give broken UTF-8.
    static const char kAlpha[] = "ABab/ /\n\xC3\xA9\x7F{}0123456789";
    size_t n = u8() % (max + 1);
    std::string s;
    for (size_t i = 0; i < n; i++) s += kAlpha[u8() % (sizeof kAlpha - 1)];
    return s;
  }
};

// The callbacks get their bytes through this pointer, as the description's user field stays unset.
// It points at a local of the fuzz entry, so it is valid only during that run.
Input* s_in = nullptr;

// Favours the edges of the range, where arithmetic on min, max and step could overflow: any 32
// bits, within 3 of either limit, or a small number from -2 to 9.
int32_t any_value() {
  switch (s_in->u8() % 4) {
    case 0: return (int32_t)s_in->u32();
    case 1: return INT32_MAX - (int32_t)(s_in->u8() % 4);
    case 2: return INT32_MIN + (int32_t)(s_in->u8() % 4);
    default: return (int32_t)(s_in->u8() % 12) - 2;
  }
}

// Fails for one byte value in eight and then leaves out unwritten. With the input used up, u8
// gives 0 and this always fails.
int cb_get(void*, const RecompRuntimeUiItem*, int32_t* out) {
  if (s_in->u8() % 8 == 0) return 0;
  *out = any_value();
  return 1;
}
int cb_set(void*, const RecompRuntimeUiItem*, int32_t) { return s_in->u8() % 4 != 0; }
int cb_activate(void*, const RecompRuntimeUiItem*) { return s_in->u8() % 3 != 0; }
int cb_enabled(void*, const RecompRuntimeUiItem*) { return s_in->u8() % 5 != 0; }
int cb_changed(void*) { return 0; }
void cb_open(void*, int) {}
int cb_get_text(void*, const RecompRuntimeUiItem*, char* buf, size_t cap) {
  // Fills the whole buffer without a terminator at times; the menu must cope.
  size_t n = s_in->u8() % (cap + 1);
  for (size_t i = 0; i < n; i++) buf[i] = (char)('a' + i % 26);
  if (n < cap && s_in->u8() % 2) buf[n] = 0;
  // May report failure although the buffer has been written.
  return s_in->u8() % 4 != 0;
}
int cb_set_text(void*, const RecompRuntimeUiItem*, const char*) { return s_in->u8() % 2; }

// The null entry stands for a choice without a label.
const char* const kLabels[8] = {"Zero", "One", "Two", nullptr, "Four", "Five", "Six", "Seven"};

// Owns the strings and values that the items point into, so it must outlive the menu and its
// vectors must not be resized once the pointers are taken.
struct Table {
  std::vector<std::string> paths, keys, labels;
  std::vector<std::vector<int32_t>> values;
  std::vector<RecompRuntimeUiItem> items;
};

// Joins up to four parts with slashes. The empty part gives doubled slashes such as "Display//x",
// and a leading slash, a trailing slash or up to 199 extra letters may be added.
std::string random_path(Input& in) {
  static const char* const kParts[] = {"Display", "Audio", "A", "B", "", "Settings", "x"};
  std::string p;
  int parts = in.u8() % 5;
  for (int i = 0; i < parts; i++) {
    if (i || in.u8() % 8 == 0) p += '/';
    p += kParts[in.u8() % 7];
  }
  if (in.u8() % 10 == 0) p += '/';
  if (in.u8() % 12 == 0) p += std::string(in.u8() % 200, 'f');
  return p;
}

void build(Input& in, Table& t) {
  size_t n = 1 + in.u8() % 24;
  // All vectors get their final size before the loop takes c_str() and data() pointers into them.
  t.paths.resize(n);
  t.keys.resize(n);
  t.labels.resize(n);
  t.values.resize(n);
  t.items.assign(n, RecompRuntimeUiItem{});
  for (size_t i = 0; i < n; i++) {
    RecompRuntimeUiItem& it = t.items[i];
    t.paths[i] = random_path(in);
    // Only four keys exist, so a table of more than four items has duplicates.
    t.keys[i] = std::string(1, (char)('k' + in.u8() % 4));
    t.labels[i] = in.text(40);
    uint8_t flags = in.u8();
    it.path = (flags & 1) ? nullptr : t.paths[i].c_str();
    it.key = (flags & 2) ? nullptr : t.keys[i].c_str();
    it.label = (flags & 4) ? nullptr : t.labels[i].c_str();
    it.help = (flags & 8) ? t.labels[i].c_str() : nullptr;
    it.kind = in.u8() % 6;
    it.min = any_value();
    it.max = any_value();
    it.step = any_value();
    // Choice tables hold 8 entries, so the count the menu derives never runs past them.
    if (flags & 16) {
      it.choices = kLabels;
      it.choice_count = 1 + in.u8() % 8;
      if (flags & 32) {
        t.values[i].resize(8);
        for (int32_t& v : t.values[i]) v = any_value();
        it.choice_values = t.values[i].data();
      }
    } else if (flags & 64) {
      // Here choice_count stays 0 and the count follows from min and max. With min 5 and a byte of
      // 15, max is 5 + 7 = 12, which is 8 values for 8 labels. Close to INT32_MAX max equals min,
      // which avoids an overflow.
      it.choices = kLabels;
      it.max = it.min < INT32_MAX - 8 ? it.min + (int32_t)(in.u8() % 8) : it.min;
    }
  }
}

// Aborts when a limit is broken, which the fuzzer reports as a crash. The cursor is not checked,
// because a step may set it past the page's end.
void check(const RecompRuntimeUi* ui) {
  if (!ui) return;
  if (ui->depth > RECOMP_RUNTIME_UI_MAX_DEPTH) abort();
  if (std::strlen(ui->folder_path) > RECOMP_RUNTIME_UI_FOLDER_PATH_CAP - 1) abort();
  if (std::strlen(ui->status) >= RECOMP_RUNTIME_UI_STATUS_CAP) abort();
  // The last byte must stay 0 even after cb_get_text filled its whole buffer.
  if (ui->text_buffer[RECOMP_RUNTIME_UI_TEXT_CAP - 1] != 0) abort();
  if (ui->section_count && ui->section >= ui->section_count) abort();
}

void render(Input& in, RecompRuntimeUi* ui) {
  int w = 1 + (int)(in.u8() | (in.u8() & 1) << 8);
  int h = 1 + (int)(in.u8() | (in.u8() & 1) << 8);
  int pad = in.u8() % 7;
  // The padding is counted in bytes, so rows may start at addresses that are not multiples of 4:
  // width 3 with padding 3 puts row 1 at byte 15.
  int pitch = 4 * w + pad;
  std::vector<uint8_t> buf((size_t)pitch * h + 4, 0x5A);
  const bool open = recomp_runtime_ui_is_open(ui);
  recomp_runtime_ui_render_argb8888(ui, reinterpret_cast<uint32_t*>(buf.data()), w, h, pitch);
  for (int y = 0; y < h; y++) {
    const uint8_t* row = buf.data() + (size_t)y * pitch;
    for (int p = 4 * w; p < pitch; p++)
      if (row[p] != 0x5A) abort();
    // Byte 3 of a pixel is its alpha on a little-endian machine. The fill 0x5A differs from 0xFF,
    // so a pixel the open menu left out is caught.
    if (open)
      for (int x = 0; x < w; x++)
        if (row[4 * x + 3] != 0xFF) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  s_in = &in;
  Table t;
  build(in, t);
  RecompRuntimeUiDesc d{};
  d.items = t.items.data();
  d.item_count = t.items.size();
  uint8_t cbs = in.u8();
  if (cbs & 1) d.get_value = cb_get;
  if (cbs & 2) d.set_value = cb_set;
  if (cbs & 4) d.activate = cb_activate;
  if (cbs & 8) d.item_enabled = cb_enabled;
  d.changed = cb_changed;
  d.open_changed = cb_open;
  if (cbs & 16) d.get_text = cb_get_text;
  if (cbs & 32) d.set_text = cb_set_text;
  // These strings live until the function returns, after the menu is destroyed, as the description
  // only holds pointers to them.
  std::string title = in.text(60), subtitle = in.text(60);
  d.title = (cbs & 64) ? nullptr : title.c_str();
  d.subtitle = subtitle.c_str();
  static const char* const kThemes[] = {nullptr, "snes", "n64", "gb", "nds", "ps", "g", ""};
  d.theme = kThemes[in.u8() % 8];

  RecompRuntimeUi* ui = nullptr;
  if (cbs & 128) {
    RecompRuntimeUiStandardDesc sd{};
    sd.desc = d;
    sd.capabilities = ((uint64_t)in.u32() << 32) | in.u32();
    sd.view_modes = in.u8();
    sd.window_scale_max = any_value();
    sd.resolution_scale_max = any_value();
    sd.state_slots = any_value();
    // The same table may also be passed as extra items, so both lists then point at one array.
    if (in.u8() % 2) {
      sd.extra_items = t.items.data();
      sd.extra_count = t.items.size();
    }
    ui = recomp_runtime_ui_create_standard(&sd);
  } else {
    ui = recomp_runtime_ui_create(&d);
  }
  // A null menu is an accepted result and ends the run.
  if (!ui) return 0;

  for (int step = 0; step < 200 && !in.done(); step++) {
    uint8_t op = in.u8();
    switch (op % 12) {
      case 0: case 1: case 2: case 3: case 4:
        // Codes run from -1 to 8.
        recomp_runtime_ui_handle_input(ui, (int)(in.u8() % 10) - 1, in.u8() % 4 != 0, in.u8() % 4 == 0);
        break;
      case 5: recomp_runtime_ui_adjust_current(ui, (int)(int8_t)in.u8(), in.u8() & 1, in.u8() & 1); break;
      case 6:
        if (in.u8() & 1) recomp_runtime_ui_enter_section(ui, in.u8() % 8);
        else recomp_runtime_ui_enter_folder(ui, in.u8() % 8);
        break;
      case 7:
        if (in.u8() & 1) recomp_runtime_ui_leave_folder(ui);
        else ui->cursor = in.u8() % 32;  // a cursor the page may no longer have
        break;
      case 8: {
        std::string a = in.text(60), b = in.text(400);
        if (in.u8() & 1) recomp_runtime_ui_set_toast(ui, a.c_str(), b.c_str());
        else recomp_runtime_ui_set_status(ui, a.c_str());
        break;
      }
      case 9: {
        float b, o;
        // Raw bits are copied into the floats, so NaN, infinities and values far out of range
        // occur too.
        uint32_t rb = in.u32(), ro = in.u32();
        std::memcpy(&b, &rb, 4);
        std::memcpy(&o, &ro, 4);
        recomp_runtime_ui_set_backdrop(ui, b, o);
        break;
      }
      case 10: {
        std::string txt = in.text(200);
        // The check keeps the modulo from dividing by 0. The item may be of any kind, not just
        // text.
        if (ui->desc.item_count) recomp_runtime_ui_commit_text(ui, &ui->desc.items[in.u8() % ui->desc.item_count], txt.c_str());
        char buf[256];
        // The capacity passed is 0 to 255, so an empty buffer is tried as well.
        recomp_runtime_ui_page_title(ui, buf, in.u8() % sizeof buf);
        recomp_runtime_ui_page_entry(ui, in.u8() % 16, buf, in.u8() % sizeof buf);
        break;
      }
      default: render(in, ui); break;
    }
    check(ui);
  }
  recomp_runtime_ui_destroy(ui);
  return 0;
}
