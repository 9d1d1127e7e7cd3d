// What the in-game menu's model and its two renderers share beyond the C
// interface: the path rules and the one walk over a page's entries. The walk is
// a template so that a renderer calls it on every frame without allocating.
#pragma once
#include <cstdint>
#include <cstring>

#include "launcher/lm_text.h"
#include "launcher/ui/recomp_runtime_ui.h"

namespace runtime_ui {

constexpr size_t kPageCap = 256;  // page string: section, "/" and folder path, at most 255 characters

// An item's placement ("Settings" for a null or empty path), or null when the
// path begins with "/", ends with "/" or has an empty component.
inline const char* valid_path(const RecompRuntimeUiItem* item) {
  const char* p = (item->path && item->path[0]) ? item->path : "Settings";
  if (p[0] == '/') return nullptr;
  for (const char* c = p; *c; c++)
    if (*c == '/' && (c[1] == 0 || c[1] == '/')) return nullptr;
  return p;
}

// The current page: the section name, then "/" and the folder path when there
// is one. False when the section index is out of range.
inline bool page_string(const RecompRuntimeUi* ui, char (&out)[kPageCap]) {
  out[0] = 0;
  if (ui->section >= ui->section_count || !ui->sections[ui->section]) return false;
  lm::copy(out, ui->sections[ui->section]);
  if (ui->folder_path[0]) {
    size_t n = std::strlen(out);
    if (n + 1 < kPageCap) {
      out[n] = '/';
      lm::copy(out + n + 1, kPageCap - n - 1, ui->folder_path);
    }
  }
  return true;
}

// The folder that a valid path names on a page (the component after
// "page/"), or null when the path lies elsewhere.
inline const char* folder_on_page(const char* path, const char* page, size_t plen, size_t* len) {
  if (std::strncmp(path, page, plen) != 0 || path[plen] != '/' || path[plen + 1] == 0) return nullptr;
  const char* name = path + plen + 1;
  const char* end = std::strchr(name, '/');
  *len = end ? (size_t)(end - name) : std::strlen(name);
  return name;
}

// Calls visit(index, item, folder name, name length) for each entry of the
// current page in order: an item entry has a null name, a folder entry a null
// item. Items whose path is the page are entries; a folder is an entry at the
// first item that names it. The walk stops when visit returns false. False
// when the section index is out of range.
template <typename Visit>
bool walk_page(const RecompRuntimeUi* ui, Visit&& visit) {
  char page[kPageCap];
  if (!page_string(ui, page)) return false;
  const size_t plen = std::strlen(page);
  const RecompRuntimeUiItem* items = ui->desc.items;
  uint64_t index = 0;
  for (uint64_t i = 0; i < ui->desc.item_count; i++) {
    const char* path = valid_path(&items[i]);
    if (!path) continue;
    if (std::strcmp(path, page) == 0) {
      if (!visit(index++, &items[i], (const char*)nullptr, (size_t)0)) return true;
      continue;
    }
    size_t len = 0;
    const char* name = folder_on_page(path, page, plen, &len);
    if (!name) continue;
    bool seen = false;
    for (uint64_t j = 0; j < i && !seen; j++) {
      const char* other = valid_path(&items[j]);
      size_t olen = 0;
      const char* oname = other ? folder_on_page(other, page, plen, &olen) : nullptr;
      seen = oname && olen == len && std::memcmp(oname, name, len) == 0;
    }
    if (seen) continue;
    if (!visit(index++, (const RecompRuntimeUiItem*)nullptr, name, len)) return true;
  }
  return true;
}

struct Entry {
  const RecompRuntimeUiItem* item = nullptr;  // null for a folder
  const char* name = nullptr;                 // folder name (not terminated), null for an item
  size_t name_len = 0;
};

inline bool entry_at(const RecompRuntimeUi* ui, uint64_t index, Entry* out) {
  bool found = false;
  walk_page(ui, [&](uint64_t i, const RecompRuntimeUiItem* item, const char* name, size_t len) {
    if (i != index) return true;
    out->item = item;
    out->name = name;
    out->name_len = len;
    found = true;
    return false;
  });
  return found;
}

// The choice count of an item: choice_count, or max - min + 1 (may be 0 or less).
inline int64_t choice_count_of(const RecompRuntimeUiItem* item) {
  if (item->choice_count) return item->choice_count > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)item->choice_count;
  return (int64_t)item->max - (int64_t)item->min + 1;
}

// The label of a choice item's value v, or null when it has none: by the value
// table when there is one, else by v - min.
inline const char* choice_label(const RecompRuntimeUiItem* item, int32_t v) {
  if (!item->choices) return nullptr;
  int64_t count = choice_count_of(item);
  if (count <= 0) return nullptr;
  int64_t idx = -1;
  if (item->choice_values) {
    for (int64_t i = 0; i < count; i++)
      if (item->choice_values[i] == v) {
        idx = i;
        break;
      }
  } else {
    idx = (int64_t)v - item->min;
  }
  if (idx < 0 || idx >= count) return nullptr;
  return item->choices[idx];
}

}  // namespace runtime_ui
