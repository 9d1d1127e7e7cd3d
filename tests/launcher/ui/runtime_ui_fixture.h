// A game behind the in-game menu's callbacks: values and texts by item key,
// a log of every call, items that can be disabled, and answers that can fail.
#pragma once
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/ui/recomp_runtime_ui.h"

namespace rtui_test {

struct FakeGame {
  std::map<std::string, int32_t> values;
  std::map<std::string, std::string> texts;
  std::set<std::string> disabled;
  std::set<std::string> unreadable;  // get_value fails for these keys
  std::vector<std::string> calls;  // "get key", "set key=v", "activate key", "changed", "open 1", ...
  bool get_fails = false, set_fails = false, activate_fails = false, get_text_fails = false;
  int sets = 0, activations = 0, changes = 0;

  static FakeGame* self(void* u) { return static_cast<FakeGame*>(u); }
  static std::string key(const RecompRuntimeUiItem* it) { return it && it->key ? it->key : ""; }

  static int get_value(void* u, const RecompRuntimeUiItem* it, int32_t* out) {
    FakeGame* g = self(u);
    if (g->get_fails || g->unreadable.count(key(it))) return 0;
    auto f = g->values.find(key(it));
    *out = f == g->values.end() ? 0 : f->second;
    return 1;
  }
  static int set_value(void* u, const RecompRuntimeUiItem* it, int32_t v) {
    FakeGame* g = self(u);
    g->calls.push_back("set " + key(it) + "=" + std::to_string(v));
    g->sets++;
    if (g->set_fails) return 0;
    g->values[key(it)] = v;
    return 1;
  }
  static int activate(void* u, const RecompRuntimeUiItem* it) {
    FakeGame* g = self(u);
    g->calls.push_back("activate " + key(it));
    g->activations++;
    return g->activate_fails ? 0 : 1;
  }
  static int item_enabled(void* u, const RecompRuntimeUiItem* it) { return self(u)->disabled.count(key(it)) ? 0 : 1; }
  static int changed(void* u) {
    self(u)->changes++;
    self(u)->calls.push_back("changed");
    return 0;
  }
  static void open_changed(void* u, int open) { self(u)->calls.push_back("open " + std::to_string(open)); }
  static int get_text(void* u, const RecompRuntimeUiItem* it, char* buf, size_t cap) {
    FakeGame* g = self(u);
    if (g->get_text_fails) {
      std::strncpy(buf, "junk", cap);  // a failing call that wrote anyway
      return 0;
    }
    std::strncpy(buf, g->texts[key(it)].c_str(), cap);  // may leave the buffer unterminated
    return 1;
  }
  static int set_text(void* u, const RecompRuntimeUiItem* it, const char* text) {
    self(u)->texts[key(it)] = text;
    return 1;
  }

  // A description with every callback wired to this game.
  RecompRuntimeUiDesc desc(const RecompRuntimeUiItem* items, size_t count) {
    RecompRuntimeUiDesc d{};
    d.items = items;
    d.item_count = count;
    d.user = this;
    d.get_value = get_value;
    d.set_value = set_value;
    d.activate = activate;
    d.item_enabled = item_enabled;
    d.changed = changed;
    d.open_changed = open_changed;
    d.get_text = get_text;
    d.set_text = set_text;
    return d;
  }
};

inline RecompRuntimeUiItem item(const char* key, const char* path, uint32_t kind = RECOMP_RUNTIME_UI_TOGGLE,
                                int32_t min = 0, int32_t max = 1, int32_t step = 1) {
  RecompRuntimeUiItem it{};
  it.key = key;
  it.path = path;
  it.label = key;
  it.kind = kind;
  it.min = min;
  it.max = max;
  it.step = step;
  return it;
}

// The entries of the current page: item keys, folders as "[name]".
inline std::vector<std::string> page(const RecompRuntimeUi* ui) {
  std::vector<std::string> out;
  uint64_t n = recomp_runtime_ui_page_entry_count(ui);
  for (uint64_t i = 0; i < n; i++) {
    char name[256];
    const RecompRuntimeUiItem* it = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
    out.push_back(it ? FakeGame::key(it) : "[" + std::string(name) + "]");
  }
  return out;
}

inline std::vector<std::string> sections(const RecompRuntimeUi* ui) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < ui->section_count; i++) out.push_back(ui->sections[i]);
  return out;
}

inline int press(RecompRuntimeUi* ui, int code, int repeat = 0) { return recomp_runtime_ui_handle_input(ui, code, 1, repeat); }

}  // namespace rtui_test
