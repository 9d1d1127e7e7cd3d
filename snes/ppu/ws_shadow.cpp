// The widescreen tile shadow. See ws_shadow.h for what it is for.
//
// Two modes per layer. Plain: map rows and columns are world tile
// coordinates, and each frame's visible tilemap window is copied to the cells
// under the world position. Retain history: map rows are screen tile rows and
// only the columns are world columns; the shadow keeps the columns the screen
// has left behind in the west and, when the picture moves vertically, shifts
// them along, guessing the direction of the move from the captures of two
// consecutive frames.
#include "snes/ppu/ws_shadow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snes/ppu/ppu.h"

// Keeps a per-layer cache of tilemap entries and answers, for tiles that reach outside columns
// 0-255, which entry to draw. The setters record a position and options, WsShadowFrame then puts
// the requested layers in force and copies the tilemap window out of VRAM, and later VRAM writes
// and tile edits refine single cells. WsShadowTile tries the cached cell first, then a repeating
// pattern in the tilemap row, then the layer's blank tile, and last the caller's default. The
// state is file-wide, one record per layer plus scratch captures that the layers share, so calls
// must not overlap.
extern "C" uint32_t snes_frame_counter;

namespace {

enum {
  kCells = kWsShadowMapWidth * kWsShadowMapHeight,
  kCapRows = 29,
  kCapCols = 32,
};

struct FoldCacheEntry {
  uint8_t valid, column, period;
};

struct WsShadowLayer {
  // Request for the next frame, set by WsShadowSetWorld and WsShadowSetPeriodicFold. WsShadowFrame
  // moves it into mapped and clears it, so a layer that is not requested again before the next
  // frame drops out of force.
  uint8_t active;
  uint8_t mapped;
  uint8_t wide;
  uint8_t fold;
  uint8_t worldSet;
  // Direction of the last horizontal change of world position, 1 for east and -1 for west; it is
  // kept while worldX stands still. WsShadowOnVramWrite uses it to choose between world columns
  // that share one tilemap column.
  int32_t travel;
  uint8_t tileShift;
  int32_t worldX, worldY;
  int32_t scrollX, scrollY;
  // Word address of the tilemap in VRAM, not a byte address.
  uint16_t base;
  uint16_t* map;
  uint8_t* valid;
  uint8_t* prefilled;
  uint32_t blank;  // tile + 1; 0 = none
  int32_t prevTileX, prevTileY;
  uint8_t havePrev;
  uint8_t retain;
  int32_t captureCols, westKeep, eastKeep, respectWrites;
  uint8_t rejectEastEcho;
  uint16_t prevBase;
  uint8_t baseKnown;
  // Low byte of the frame counter at the last VRAM write into the cell; 0 counts as no write.
  uint8_t* stamps;
  uint16_t capEntries[kCapRows][kCapCols];
  uint8_t capFlags[kCapRows][kCapCols];
  int32_t capCols, capRows, capTileX, capScrollY;
  uint8_t haveCapture;
  // Borrowed pointer to the VRAM of the last frame, not owned here. WsShadowForgetVram must drop
  // it before that memory goes away.
  const uint16_t* foldSource;
  FoldCacheEntry foldCache[32];
};

WsShadowLayer s_layers[kWsShadowLayers];
WsShadowMarginStats s_marginStats[kWsShadowLayers];
int s_ylogLines;

// Empty is about content, not validity: such an entry is still stored as a valid cell and returned
// by look-ups, but it adds nothing to row counts, shift scores or seams.
inline bool empty_entry(uint16_t e) { return e == 0 || e == 0x0200 || e == 0x0DAE; }
inline int sgn(int v) { return (v > 0) - (v < 0); }
inline int shift_of(const WsShadowLayer& L) { return L.tileShift ? L.tileShift : 3; }
inline bool layer_ok(int layer) { return layer >= 0 && layer < kWsShadowLayers; }
inline bool inside_map(int x, int y) { return x >= 0 && x < kWsShadowMapWidth && y >= 0 && y < kWsShadowMapHeight; }
// The row is shifted by 12 bits, so the indices fit the kCells arrays without gaps or collisions
// only while the map is 4096 cells wide.
inline uint32_t cell_index(int x, int y) { return (uint32_t)x | ((uint32_t)y << 12); }
inline bool bit_get(const uint8_t* bits, uint32_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(uint8_t* bits, uint32_t i, bool on) {
  if (on) bits[i >> 3] = (uint8_t)(bits[i >> 3] | (1u << (i & 7)));
  else bits[i >> 3] = (uint8_t)(bits[i >> 3] & ~(1u << (i & 7)));
}

// Clears the whole record, options included. The null map pointer left behind is what the other
// functions test to see that the layer has no storage.
void release_layer(WsShadowLayer& L) {
  free(L.map);
  free(L.valid);
  free(L.prefilled);
  free(L.stamps);
  memset(&L, 0, sizeof L);
}

// The values in map stay as they are, because a cell is read only after its valid bit has been
// checked.
void clear_cells(WsShadowLayer& L) {
  if (!L.map) return;
  memset(L.valid, 0, kCells / 8);
  memset(L.prefilled, 0, kCells / 8);
  memset(L.stamps, 0, kCells);
}

// Game-written or captured: valid, not prefilled.
void write_cell(WsShadowLayer& L, int x, int y, uint16_t value) {
  if (!L.map || !inside_map(x, y)) return;
  const uint32_t i = cell_index(x, y);
  L.map[i] = value;
  bit_set(L.valid, i, true);
  bit_set(L.prefilled, i, false);
}

// Leaves the value and the prefilled bit alone; whichever write makes the cell valid again sets
// both.
void invalidate_cell(WsShadowLayer& L, int x, int y) {
  if (!L.map || !inside_map(x, y)) return;
  bit_set(L.valid, cell_index(x, y), false);
}

bool cell_valid(const WsShadowLayer& L, int x, int y) {
  return L.map && inside_map(x, y) && bit_get(L.valid, cell_index(x, y));
}

// Checks neither the map pointer nor the range, so the cell must have passed cell_valid first.
uint16_t cell_value(const WsShadowLayer& L, int x, int y) { return L.map[cell_index(x, y)]; }

bool cell_solid(const WsShadowLayer& L, int x, int y) {
  return cell_valid(L, x, y) && !empty_entry(cell_value(L, x, y));
}

// A layer that is requested but not yet in force counts too, so cells can be edited between
// WsShadowSetWorld and the next WsShadowFrame.
bool editable(const WsShadowLayer& L) { return L.map && (L.mapped || L.active); }

// The repeat period of tilemap row `row` seen from column `column` (4, 8,
// 16 or 0), cached per row for the last column asked.
int fold_row_period(WsShadowLayer& L, int row, int column) {
  FoldCacheEntry& c = L.foldCache[row & 31];
  if (c.valid && c.column == column) return c.period;
  const uint16_t* vram = L.foldSource;
  auto entry = [&](int k) {
    return vram[(L.base + row * 32 + (k & 31) + ((k & 32) ? 1024 : 0)) & 0x7FFF];
  };
  auto repeats = [&](int period, int pairs) {
    for (int i = 0; i < pairs; i++)
      if (entry(column + i) != entry(column + i + period)) return false;
    return true;
  };
  int period = 0;
  // Each test spans the same 32 columns: 28 pairs 4 apart, 24 pairs 8 apart or 16 pairs 16 apart.
  // The shortest period goes first, because a row that repeats every 4 columns also passes the
  // tests for 8 and 16.
  if (repeats(4, 28)) period = 4;
  else if (repeats(8, 24)) period = 8;
  else if (repeats(16, 16)) period = 16;
  c.valid = 1;
  c.column = (uint8_t)column;
  c.period = (uint8_t)period;
  return period;
}

// ---------------------------------------------------------------------------
// The retained-history capture of one frame.

struct Capture {
  int cols, rows, tileX;
  uint16_t e[kCapRows][kCapCols];
  uint8_t f[kCapRows][kCapCols];
  int rowCount[kCapRows];
  int total;
};

void count_rows(Capture& c) {
  c.total = 0;
  for (int r = 0; r < c.rows; r++) {
    int n = 0;
    for (int k = 0; k < c.cols; k++) n += c.f[r][k];
    c.rowCount[r] = n;
    c.total += n;
  }
}

// The last row among those with the most non-empty cells (at least 5), else
// the last row with any; -1 for none.
int deck_row(const Capture& c) {
  int best = 0, bestRow = -1, last = -1;
  for (int r = 0; r < c.rows; r++) {
    if (c.rowCount[r] > 0) last = r;
    // On a tie the lower row on the screen wins: counts of 6, 9 and 9 give row 2.
    if (c.rowCount[r] >= best && c.rowCount[r] > 0) {
      best = c.rowCount[r];
      bestRow = r;
    }
  }
  return best >= 5 ? bestRow : last;
}

// Score of pairing current row r with previous row r + s over the world
// columns [wa, wb): +2 equal solid pair, +1 differing non-empty pair, 0 one
// empty; both-empty pairs are not counted.
struct ShiftScore {
  int score, pairs;
};

ShiftScore score_shift(const Capture& cur, const Capture& prev, int s, int wa, int wb) {
  ShiftScore out{0, 0};
  for (int r = 0; r < cur.rows; r++) {
    const int pr = r + s;
    if (pr < 0 || pr >= prev.rows) continue;
    for (int w = wa; w < wb; w++) {
      // Neither index is checked, so the range [wa, wb) must lie inside the columns of both
      // captures.
      const int k = w - cur.tileX, pk = w - prev.tileX;
      const bool a = cur.f[r][k], b = prev.f[pr][pk];
      if (!a && !b) continue;
      out.pairs++;
      if (a && b) out.score += cur.e[r][k] == prev.e[pr][pk] ? 2 : 1;
    }
  }
  return out;
}

int centroid(const Capture& c) {
  // An empty capture gives row 0, which also avoids a division by zero.
  if (c.total == 0) return 0;
  double sum = 0;
  for (int r = 0; r < c.rows; r++) sum += (double)r * c.rowCount[r];
  return (int)(sum / c.total + 0.5);
}

// Both are shared by all layers. frame_layer fills s_cur.e and frame_retained uses it up before
// the next layer's entries overwrite it; s_prev is rebuilt from the layer's own stored capture.
Capture s_cur, s_prev;  // scratch, too large for the stack in deep call chains

void load_previous(const WsShadowLayer& L, Capture& p) {
  p.cols = L.capCols;
  p.rows = L.capRows;
  p.tileX = L.capTileX;
  for (int r = 0; r < p.rows; r++)
    for (int k = 0; k < p.cols; k++) {
      p.e[r][k] = L.capEntries[r][k];
      p.f[r][k] = L.capFlags[r][k];
    }
  count_rows(p);
}

bool ylog_on(void) {
  const char* v = getenv("CORVANE_WS_YLOG");
  return v && v[0] == '1';
}

// Updates a retained layer in four steps: estimate whether the picture moved up or down, shift the
// remembered west columns by one row to follow, extend them where they break off, then store the
// new capture and trim the ends. Throughout, a positive shift s means that row r now shows what
// row r + s showed before, so the content moved up.
void frame_retained(WsShadowLayer& L, const Ppu* ppu, int tileX, int tileY, int cols, int rows) {
  (void)ppu;
  const int shift = shift_of(L);
  const int ts = 1 << shift;
  Capture& cur = s_cur;
  Capture& prev = s_prev;
  cur.cols = cols;
  cur.rows = rows;
  cur.tileX = tileX;
  // Filled by the caller into s_cur.e; flags here.
  for (int r = 0; r < rows; r++)
    for (int k = 0; k < cols; k++) cur.f[r][k] = empty_entry(cur.e[r][k]) ? 0 : 1;
  count_rows(cur);
  const bool havePrevCap = L.haveCapture != 0;
  if (havePrevCap) load_previous(L, prev);

  // Measures of the vertical movement since the previous capture.
  int wrap = 0;
  if (havePrevCap) {
    const int fineNow = L.scrollY & (ts - 1), fineWas = L.capScrollY & (ts - 1);
    // The fine scroll jumped from one end of a tile to the other, for example from 6 to 1 with
    // 8-pixel tiles, so a tile border was probably crossed. The picture comparisons are then
    // skipped and only the change of world row can cause a move.
    if ((fineWas >= ts - 3 && fineNow <= 2) || (fineWas <= 2 && fineNow >= ts - 3)) wrap = 1;
  }
  const int ldeck = deck_row(cur);
  int worldDty = 0;
  if (L.havePrev) {
    const int d = tileY - L.prevTileY;
    // A jump of more than 8 rows counts as no movement, since it says nothing about a gradual
    // scroll.
    if (d >= -8 && d <= 8) worldDty = d;
  }
  int est = 0, mass = 0, reveal = 0, deckD = 0;
  int best = 0, id = 0;
  bool bestValid = false, idValid = false;
  int wa = 0, wb = 0;
  if (havePrevCap) {
    // World columns held by both captures: with 32 columns each, starting at 100 and 103, the
    // range is 103 up to but not including 132. Captures that do not overlap give wb below wa,
    // which fails the width test further down.
    wa = cur.tileX > prev.tileX ? cur.tileX : prev.tileX;
    wb = cur.tileX + cur.cols < prev.tileX + prev.cols ? cur.tileX + cur.cols : prev.tileX + prev.cols;
  }
  if (havePrevCap && !wrap) {
    if (wb - wa >= 4) {
      int bestShift = 0;
      for (int s = -8; s <= 8; s++) {
        const ShiftScore sc = score_shift(cur, prev, s, wa, wb);
        if (sc.pairs < 16) continue;
        if (!bestValid || sc.score > best) {
          best = sc.score;
          bestShift = s;
          bestValid = true;
        }
        if (s == 0) {
          id = sc.score;
          idValid = true;
        }
      }
      // A shift must beat standing still by at least 2 points, so that a picture which matches
      // itself almost equally well at another row offset is not taken for movement.
      if (bestValid && bestShift != 0 && (!idValid || best >= id + 2)) est = bestShift;
    }
    if (cur.total >= 8 && prev.total >= 8) {
      int bestSum = -1, bestS = 0, sum0 = 0;
      for (int s = -8; s <= 8; s++) {
        int sum = 0;
        for (int r = 0; r < cur.rows; r++) {
          const int pr = r + s;
          if (pr < 0 || pr >= prev.rows) continue;
          // Compares only how full the rows are, not their tiles. Row counts of 9, 4, 0 that
          // become 0, 9, 4 score 13 at shift -1 and 4 at shift 0; the lead of 3 or more makes mass
          // -1, a move down.
          sum += cur.rowCount[r] < prev.rowCount[pr] ? cur.rowCount[r] : prev.rowCount[pr];
        }
        if (s == 0) sum0 = sum;
        if (sum > bestSum) {
          bestSum = sum;
          bestS = s;
        }
      }
      if (bestS != 0 && bestSum >= sum0 + 3) mass = sgn(bestS);
    }
    if (prev.rows >= 3 && cur.total > 7 && prev.total > 7) {
      const int curTop = cur.rowCount[0] + (cur.rows > 1 ? cur.rowCount[1] : 0);
      const int prevTop = prev.rowCount[0] + prev.rowCount[1];
      const int curBot = cur.rowCount[cur.rows - 1] + (cur.rows > 1 ? cur.rowCount[cur.rows - 2] : 0);
      const int prevBot = prev.rowCount[prev.rows - 1] + prev.rowCount[prev.rows - 2];
      // New content in the top two rows means the picture moved down, new content in the bottom
      // two that it moved up. Without either, the centre of the content decides: if it sinks from
      // row 10 to row 12 the result is -1.
      if (curTop >= 3 && curTop >= prevTop + 2) reveal = -1;
      else if (curBot >= 3 && curBot >= prevBot + 2) reveal = 1;
      else reveal = sgn(centroid(prev) - centroid(cur));
    }
    const int pdeck = deck_row(prev);
    // A fullest row that goes from 20 to 21 gives -1, the same sign as the other measures for a
    // move down.
    if (pdeck >= 0 && ldeck >= 0) deckD = sgn(pdeck - ldeck);
  }
  // When the entry match is valid and no shift beats standing still by more than 2 points, the
  // picture most likely did not move, and reveal is ignored.
  const int usedReveal = (!bestValid || !idValid || best > id + 2) ? reveal : 0;

  // The first measure with an answer decides, in the order deck row, row mass, reveal or entry
  // match, world position. Each branch reduces to a sign, so the remembered columns move by at
  // most one row per frame. With rejectEastEcho set, only the first two can cause a move.
  int apply = 0;
  if (deckD != 0 && !wrap) {
    apply = deckD;
  } else if (mass != 0 && !wrap) {
    apply = mass;
  } else if (!L.rejectEastEcho && !wrap && (usedReveal != 0 || est != 0)) {
    apply = usedReveal != 0 ? usedReveal : sgn(est);
  } else if (worldDty != 0 && havePrevCap && !L.rejectEastEcho) {
    apply = sgn(worldDty);
    // The first four columns still line up without a shift: the world
    // position moved but the picture did not.
    if (cur.tileX >= prev.tileX && cur.tileX + 4 <= prev.tileX + prev.cols && cur.cols >= 4) {
      // The enclosing condition keeps these four columns inside both captures, which score_shift
      // relies on.
      const ShiftScore s0 = score_shift(cur, prev, 0, cur.tileX, cur.tileX + 4);
      const ShiftScore sd = score_shift(cur, prev, worldDty, cur.tileX, cur.tileX + 4);
      if (s0.pairs >= 16 && (sd.pairs < 16 || s0.score >= sd.score)) apply = 0;
    }
  }

  if (ylog_on() && s_ylogLines < 200) {
    const bool interesting = est || mass || usedReveal || deckD || worldDty || apply;
    if (s_ylogLines < 16 || interesting) {
      fprintf(stderr,
              "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u "
              "sy=%u wrap=%d\n",
              est, mass, usedReveal, deckD, worldDty, apply, ldeck, best, id, (unsigned)L.worldY,
              (unsigned)L.scrollY, wrap);
      s_ylogLines++;
    }
  }

  // A westKeep of 0 selects the default of 12 columns and does not mean that none are kept.
  const int W = L.westKeep ? L.westKeep : 12;
  const int c0 = 256 >> shift;  // the screen's column count

  // Vertical move of the remembered west columns.
  if (apply != 0) {
    for (int col = tileX - W; col < tileX; col++) {
      if (col < 0 || col >= kWsShadowMapWidth) continue;
      // The column is read completely before any row is written. Shifting in place would overwrite
      // source rows that later rows still need when the content moves down.
      uint16_t val[kCapRows];
      bool ok[kCapRows];
      for (int r = 0; r < rows; r++) {
        const int src = r + apply;
        ok[r] = src >= 0 && src < rows && cell_valid(L, col, src);
        val[r] = ok[r] ? cell_value(L, col, src) : 0;
      }
      bool any = false;
      for (int r = 0; r < rows; r++) {
        if (ok[r]) {
          write_cell(L, col, r, val[r]);
          any = true;
        } else {
          invalidate_cell(L, col, r);
        }
      }
      if (!any) continue;
      // Fill the vacated rows: from the mirrored capture column, else from
      // the nearest valid cell on the side the content came from.
      const int mk = tileX - 1 - col;
      for (int r = 0; r < rows; r++) {
        const int src = r + apply;
        // Just the row whose source lies off the screen gets filled: with 29 rows that is row 28
        // for a shift of 1 and row 0 for a shift of -1.
        if (src >= 0 && src < rows) continue;  // not vacated
        if (cell_valid(L, col, r)) continue;
        // The mirror runs about the screen's left edge: the column just west of it takes capture
        // column 0, the third one west takes capture column 2.
        if (mk >= 0 && mk < cols && cur.f[r][mk]) {
          write_cell(L, col, r, cur.e[r][mk]);
          continue;
        }
        int q = r;
        if (apply > 0) {
          while (q >= 0 && !cell_valid(L, col, q)) q--;
        } else {
          while (q < rows && !cell_valid(L, col, q)) q++;
        }
        // The nearest valid cell is copied only if it is not empty; otherwise the vacated row
        // stays invalid and a look-up falls through to the next source.
        if (q >= 0 && q < rows && cell_solid(L, col, q)) write_cell(L, col, r, cell_value(L, col, q));
      }
    }
  }

  // Seams: a remembered column continues up and down like its reference.
  for (int col = tileX - W; col < tileX; col++) {
    if (col < 0 || col >= kWsShadowMapWidth) continue;
    int a = -1, z = -1;
    for (int r = 0; r < rows; r++)
      if (cell_solid(L, col, r)) {
        if (a < 0) a = r;
        z = r;
      }
    if (a < 0) continue;
    const uint16_t first = cell_value(L, col, a), last = cell_value(L, col, z);
    int ref = tileX - 1 - col;
    if (ref >= cols) ref = cols - 1;
    if (ref < 0) ref = 0;
    bool matched = false;
    // Looks among the first 12 captured columns for the one filled in the same rows: 2 points for
    // a row filled in both, minus 1 where the capture is empty. A remembered column with five
    // solid rows, four of them matched, scores 7. Below 2 points the mirrored column stays the
    // reference.
    int bestScore = 1;
    for (int k = 0; k < 12 && k < cols; k++) {
      int score = 0;
      for (int r = a; r <= z; r++)
        if (cell_solid(L, col, r)) score += cur.f[r][k] ? 2 : -1;
      if (score >= 2 && score > bestScore) {
        bestScore = score;
        ref = k;
        matched = true;
      }
    }
    int t = -1, b = -1;
    for (int r = 0; r < rows; r++)
      if (cur.f[r][ref]) {
        if (t < 0) t = r;
        b = r;
      }
    // Grows the column upwards if the reference is filled at its top row or, for a matched
    // reference, reaches higher. In the second case gaps in the reference are closed with the
    // column's own top entry; otherwise only filled reference rows are copied. Cells that are
    // already valid are left alone.
    if (cur.f[a][ref] || (matched && t >= 0 && t < a)) {
      const bool ext = matched && t >= 0 && t < a;
      for (int r = ext ? t : 0; r < a; r++) {
        if (cell_valid(L, col, r)) continue;
        if (cur.f[r][ref] && !empty_entry(cur.e[r][ref])) write_cell(L, col, r, cur.e[r][ref]);
        else if (ext) write_cell(L, col, r, first);
      }
    }
    if (!L.rejectEastEcho && (cur.f[z][ref] || (matched && b > z))) {
      const bool ext = matched && b > z;
      const int end = ext ? b : rows - 1;
      for (int r = z + 1; r <= end; r++) {
        if (cell_valid(L, col, r)) continue;
        if (cur.f[r][ref] && !empty_entry(cur.e[r][ref])) write_cell(L, col, r, cur.e[r][ref]);
        else if (ext) write_cell(L, col, r, last);
      }
    }
  }

  // Store the capture.
  L.prevTileX = tileX;
  L.prevTileY = tileY;
  L.havePrev = 1;
  for (int k = 0; k < cols; k++) {
    bool echo = false;
    // A captured column past the screen's own that equals a screen column in every row is taken
    // for the tilemap wrapping round, not for new scenery, and is invalidated. With 16-pixel tiles
    // c0 is 16, so captured columns from 16 on are tested.
    if (L.rejectEastEcho && k >= c0) {
      for (int j = 0; j < c0 && j < cols && !echo; j++) {
        bool same = true;
        for (int r = 0; r < rows && same; r++) same = cur.e[r][k] == cur.e[r][j] && cur.f[r][k] == cur.f[r][j];
        echo = same;
      }
    }
    for (int r = 0; r < rows; r++) {
      if (echo) invalidate_cell(L, tileX + k, r);
      else write_cell(L, tileX + k, r, cur.e[r][k]);
    }
  }
  L.capCols = cols;
  L.capRows = rows;
  L.capTileX = tileX;
  // The next frame compares its fine scroll with this value to notice a crossed tile border.
  L.capScrollY = L.scrollY;
  for (int r = 0; r < rows; r++)
    for (int k = 0; k < cols; k++) {
      L.capEntries[r][k] = cur.e[r][k];
      L.capFlags[r][k] = cur.f[r][k];
    }
  L.haveCapture = 1;

  // Trim what lies too far behind or ahead.
  const int E2 = L.eastKeep;
  for (int r = 0; r < rows + 4; r++) {
    // With the screen at column 100 and 12 columns kept, columns 72 to 87 are dropped and 88 to 99
    // stay. Columns outside the map are ignored by invalidate_cell.
    for (int c = tileX - W - 16; c < tileX - W; c++) invalidate_cell(L, c, r);
    for (int c = tileX + cols + E2; c < tileX + cols + E2 + 8; c++) invalidate_cell(L, c, r);
  }
}

// Puts a requested layer in force for this frame, reads its tilemap settings from the registers
// and copies the visible window. Plain layers write straight into world cells; retained layers
// pass the window through s_cur to frame_retained.
void frame_layer(WsShadowLayer& L, int layer, const Ppu* ppu) {
  L.mapped = L.active;
  L.active = 0;
  if (!L.mapped) return;
  const uint8_t sc = ppu->regs.bgsc[layer];
  L.wide = sc & 1;
  L.tileShift = (ppu->regs.bgmode >> (4 + layer)) & 1 ? 4 : 3;
  L.worldSet = 0;
  // The tilemap base is taken before the map check: a layer that only folds
  // has no map but needs the base to find its tilemap rows.
  L.base = (uint16_t)((sc & 0xFC) << 8);
  if (L.fold) {
    L.foldSource = ppu->vram;
    memset(L.foldCache, 0, sizeof L.foldCache);
  }
  if (!L.map) return;
  if (L.retain) {
    // Remembered columns from another tilemap do not belong to this picture, so a changed base
    // discards the history. Leaving retain mode clears baseKnown, which forces the same fresh
    // start on return.
    if (!L.baseKnown || L.prevBase != L.base) {
      clear_cells(L);
      L.havePrev = 0;
      L.haveCapture = 0;
    }
    L.prevBase = L.base;
    L.baseKnown = 1;
  } else {
    L.baseKnown = 0;
  }

  const int shift = shift_of(L);
  const int ts = 1 << shift;
  const int tileX = L.worldX >> shift, tileY = L.worldY >> shift;
  const int scrollTileX = L.scrollX >> shift, scrollRow = L.scrollY >> shift;
  int c0 = (256 >> shift) + ((L.worldX & (ts - 1)) ? 1 : 0);
  int cols = c0 > L.captureCols ? c0 : L.captureCols;
  const int mapTiles = L.wide ? 64 : 32;
  if (cols > mapTiles) cols = mapTiles;
  // Columns stop at 32 and rows at 29 because the capture arrays have that size; a partly shown
  // 33rd column is therefore not captured.
  if (cols > 32) cols = 32;
  const int rows = shift == 3 ? 29 : 16;
  const uint16_t* vram = ppu->vram;
  auto entry = [&](int r, int k) {
    const int t = scrollTileX + k;
    // The second 32-column page of a wide map starts 1024 words after the first: tile column 40 is
    // word 1032 of its row offset. Narrow maps wrap after 32 columns.
    const int vcol = (t & 31) + ((L.wide && (t & 32)) ? 1024 : 0);
    return vram[(L.base + vcol + (((r + scrollRow) * 32) & 0x3E0)) & 0x7FFF];
  };
  if (!L.retain) {
    // Cells outside this window keep what earlier frames or edits put there, which is how the
    // margins get their content.
    for (int r = 0; r < rows; r++)
      for (int k = 0; k < cols; k++) write_cell(L, tileX + k, tileY + r, entry(r, k));
    return;
  }
  for (int r = 0; r < rows; r++)
    for (int k = 0; k < cols; k++) s_cur.e[r][k] = entry(r, k);
  frame_retained(L, ppu, tileX, tileY, cols, rows);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Setup.

void WsShadowSetWorld(int layer, int32_t world_x, int32_t world_y) {
  if (!layer_ok(layer)) return;
  WsShadowLayer& L = s_layers[layer];
  // Storage is allocated on first use. If any part fails, release_layer also wipes the options set
  // before, and the layer stays off.
  if (!L.map) {
    L.map = (uint16_t*)calloc(kCells, sizeof(uint16_t));
    L.valid = (uint8_t*)calloc(kCells / 8, 1);
    L.prefilled = (uint8_t*)calloc(kCells / 8, 1);
    L.stamps = (uint8_t*)calloc(kCells, 1);
    if (!L.map || !L.valid || !L.prefilled || !L.stamps) {
      release_layer(L);
      return;
    }
  }
  L.active = 1;
  L.worldSet = 1;
  if (world_x != L.worldX) L.travel = world_x > L.worldX ? 1 : -1;
  L.worldX = world_x;
  L.worldY = world_y;
  // The scroll position follows the world position here, so a differing one must be set with
  // WsShadowSetScroll after this call.
  L.scrollX = world_x;
  L.scrollY = world_y;
}

void WsShadowSetScroll(int layer, int32_t x, int32_t y) {
  if (!layer_ok(layer)) return;
  s_layers[layer].scrollX = x;
  s_layers[layer].scrollY = y;
}

void WsShadowSetPeriodicFold(int layer) {
  if (!layer_ok(layer)) return;
  s_layers[layer].active = 1;
  s_layers[layer].fold = 1;
}

void WsShadowSetBlankTile(int layer, uint32_t tile) {
  if (!layer_ok(layer)) return;
  // Tile 0 is stored as 1 and stays distinct from none; a value above 0xFFFF switches the blank
  // tile off.
  s_layers[layer].blank = tile <= 0xFFFF ? tile + 1 : 0;
}

void WsShadowSetRetainHistory(int layer, int on) {
  if (layer_ok(layer)) s_layers[layer].retain = (uint8_t)(on != 0);
}
void WsShadowSetCaptureCols(int layer, int n) {
  if (layer_ok(layer)) s_layers[layer].captureCols = n;
}
void WsShadowSetRejectEastEcho(int layer, int on) {
  if (layer_ok(layer)) s_layers[layer].rejectEastEcho = (uint8_t)(on != 0);
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void WsShadowSetWestKeep(int layer, int n) {
  if (layer_ok(layer)) s_layers[layer].westKeep = clamp_int(n, 0, 32);
}
void WsShadowSetEastKeep(int layer, int n) {
  if (layer_ok(layer)) s_layers[layer].eastKeep = clamp_int(n, 0, 32);
}
void WsShadowSetRespectGameWrites(int layer, int frames) {
  // The age of a write is an 8-bit difference, so the limit has to stay below 256.
  if (layer_ok(layer)) s_layers[layer].respectWrites = clamp_int(frames, 0, 250);
}

void WsShadowReset(void) {
  for (WsShadowLayer& L : s_layers) {
    // The memory, the world position and options such as retain, the keep widths and the blank
    // tile survive a reset; cell contents, captures and requests do not.
    clear_cells(L);
    L.active = L.mapped = L.fold = L.worldSet = 0;
    L.havePrev = 0;
    L.baseKnown = 0;
    L.haveCapture = 0;
    L.capCols = L.capRows = 0;
    L.foldSource = nullptr;
    memset(L.foldCache, 0, sizeof L.foldCache);
  }
}

void WsShadowForgetVram(const uint16_t* vram) {
  for (WsShadowLayer& L : s_layers)
    if (vram && L.foldSource == vram) {
      L.foldSource = nullptr;
      L.mapped = 0;
    }
}

void WsShadowFrame(Ppu* ppu) {
  if (!ppu) return;
  for (int layer = 0; layer < kWsShadowLayers; layer++) frame_layer(s_layers[layer], layer, ppu);
}

// ---------------------------------------------------------------------------
// Cell edits.

void WsShadowOnVramWrite(uint16_t word_address, uint16_t value) {
  for (WsShadowLayer& L : s_layers) {
    if (!L.mapped || !L.map) continue;
    // An address below the base wraps to a large offset and fails the range test: 0x57FF against
    // base 0x5800 gives 0xFFFF.
    const uint16_t offset = (uint16_t)(word_address - L.base);
    if (offset >= 1024u * (1u + L.wide)) continue;
    const int shift = shift_of(L);
    const int screenCol = L.worldX >> (shift + 5);
    int col;
    if (L.wide) {
      // The 64-column map holds two 32-column pages; a write into the other
      // page than the world position's lies ahead in the travel direction.
      int step = 0;
      // At worldX 600 with 8-pixel tiles the screen starts in page 2. A write to column 5 of the
      // odd page while moving east goes to page 3, world column 101.
      if (((offset >> 10) & 1) != (unsigned)(screenCol & 1)) step = L.travel;
      col = (screenCol + step) * 32 + (offset & 31);
    } else {
      // A 32-column map is a ring around the screen: the written column is
      // the one with these low five bits among the 32 columns from the
      // screen's first, one further on in the travel direction (the column
      // about to enter). Taking the world position's page instead would put
      // the entering column of the next page 32 columns behind the screen,
      // into the margin the shadow is meant to fill.
      const int first = (L.worldX >> shift) + (L.travel > 0 ? 1 : (L.travel < 0 ? -1 : 0));
      // At worldX 240 moving east, first is 31, so tilemap column 2 becomes world column 34. The
      // second remainder is needed because % gives a negative result for a negative difference.
      col = first + ((((int)(offset & 31) - first) % 32) + 32) % 32;
    }
    // The first world row at or below the top of the screen whose low five
    // bits are the tilemap row.
    const int top = L.worldY >> shift;
    const int want = (offset >> 5) & 31;
    const int row = top + (((want - top) % 32) + 32) % 32;
    if (!inside_map(col, row)) continue;
    write_cell(L, col, row, value);
    if (L.respectWrites) L.stamps[cell_index(col, row)] = (uint8_t)snes_frame_counter;
  }
}

void WsShadowPrefillTile(int layer, int x, int y, uint16_t value) {
  if (!layer_ok(layer)) return;
  WsShadowLayer& L = s_layers[layer];
  // Retained layers are refused because their map rows are screen rows, while the callers' y is a
  // world row.
  if (L.retain || !editable(L)) return;
  if (!inside_map(x, y)) {
    s_marginStats[layer].prefills++;
    return;
  }
  const uint32_t i = cell_index(x, y);
  if (!bit_get(L.valid, i)) {
    L.map[i] = value;
    bit_set(L.valid, i, true);
    bit_set(L.prefilled, i, true);
    s_marginStats[layer].prefills++;
    return;
  }
  // A guess never overrides what the game wrote; it may correct an earlier guess.
  if (L.map[i] == value || !bit_get(L.prefilled, i)) return;
  L.map[i] = value;
  s_marginStats[layer].prefillReplacements++;
}

void WsShadowForceTile(int layer, int x, int y, uint16_t value) {
  if (!layer_ok(layer)) return;
  WsShadowLayer& L = s_layers[layer];
  if (L.retain || !editable(L) || !inside_map(x, y)) return;
  const uint32_t i = cell_index(x, y);
  const uint8_t s = L.stamps[i];
  // The subtraction wraps with the counter: a stamp of 250 seen at count 3 is 9 frames old, so a
  // limit of 10 still protects the cell.
  if (L.respectWrites > 0 && s != 0 && (uint8_t)((uint8_t)snes_frame_counter - s) <= L.respectWrites) return;
  write_cell(L, x, y, value);
}

static bool west_viewport_cell(const WsShadowLayer& L, int x, int y) {
  if (!L.retain || !L.map || !inside_map(x, y)) return false;
  const int shift = shift_of(L);
  // Restricts these edits to remembered columns west of the screen and to the rows a capture has.
  return x < (L.worldX >> shift) && y < (shift == 4 ? 16 : 29);
}

void WsShadowForceWestViewportTile(int layer, int x, int y, uint16_t value) {
  if (!layer_ok(layer)) return;
  WsShadowLayer& L = s_layers[layer];
  if (west_viewport_cell(L, x, y)) write_cell(L, x, y, value);
}

void WsShadowPrefillWestViewportTile(int layer, int x, int y, uint16_t value) {
  if (!layer_ok(layer)) return;
  WsShadowLayer& L = s_layers[layer];
  if (west_viewport_cell(L, x, y) && !cell_valid(L, x, y)) write_cell(L, x, y, value);
}

void WsShadowInvalidateTile(int layer, int x, int y) {
  if (!layer_ok(layer)) return;
  invalidate_cell(s_layers[layer], x, y);
}

// ---------------------------------------------------------------------------
// Queries.

uint16_t WsShadowTile(int layer, int x, int by, int bx, uint16_t address, uint16_t default_entry) {
  if (!layer_ok(layer)) return default_entry;
  WsShadowLayer& L = s_layers[layer];
  const int shift = shift_of(L);
  const int ts = 1 << shift;
  // A tile completely inside the picture keeps the caller's entry. One that crosses an edge is
  // looked up: with 8-pixel tiles that includes x = -3 and x = 252.
  if (!L.mapped || (x >= 0 && x + ts <= 256)) return default_entry;
  WsShadowMarginStats& st = s_marginStats[layer];
  const bool left = x < 0;
  // The masked difference is the line on the screen. A retained layer adds just the fine scroll,
  // since its rows count from the top of the screen: with scrollY 13 and by 29 that is 16 + 5 =
  // 21, row 2. A plain layer adds worldY to reach its world row.
  const int g = L.retain ? ((by - L.scrollY) & 1023) + (L.scrollY & (ts - 1))
                         : ((by - L.scrollY) & 1023) + L.worldY;
  if (L.map) {
    const int64_t wx = (int64_t)x + L.worldX;
    if (wx >= 0 && g >= 0) {
      const int cx = (int)(wx >> shift), cy = g >> shift;
      if (cell_valid(L, cx, cy)) {
        (left ? st.leftHits : st.rightHits)++;
        return cell_value(L, cx, cy);
      }
      (left ? st.leftMisses : st.rightMisses)++;
    }
  }
  if (L.fold && L.foldSource) {
    const uint16_t offset = (uint16_t)(address - L.base);
    if (offset <= 2047) {
      const int row = (offset >> 5) & 31;
      const int c = bx >> shift;
      const int period = fold_row_period(L, row, c & 63);
      if (period) {
        const int l = ((offset > 1023 ? 32 : 0) + (offset & 31) - c) & 63;
        if (l < 32) return default_entry;  // still inside the visible window
        (left ? st.leftFolds : st.rightFolds)++;
        // Maps the column back into the visible window at the same phase: with c = 10 and period
        // 8, tilemap column 44 is 34 columns on and reads column 12. Columns to the left work too,
        // since 64 is a multiple of each period: column 9 has distance 63 and reads column 17.
        const int t = c + l % period;
        return L.foldSource[(row * 32 + L.base + (t & 31) + (t & 32) * 32) & 0x7FFF];
      }
    }
  }
  if (L.blank) {
    (left ? st.leftBlanks : st.rightBlanks)++;
    return (uint16_t)(L.blank - 1);
  }
  (left ? st.leftDefaults : st.rightDefaults)++;
  return default_entry;
}

bool WsShadowLookupWorldTile(int layer, int x, int y, uint16_t* out) {
  if (!layer_ok(layer) || !cell_valid(s_layers[layer], x, y)) return false;
  if (out) *out = cell_value(s_layers[layer], x, y);
  return true;
}

int WsShadowDebugCell(int layer, int x, int y, uint16_t* out) {
  if (!layer_ok(layer)) return 0;
  const WsShadowLayer& L = s_layers[layer];
  if (!cell_valid(L, x, y)) return 0;
  if (out) *out = cell_value(L, x, y);
  // Returns 2 for a prefilled guess and 1 for a captured or written entry; 0 above means no valid
  // cell.
  return bit_get(L.prefilled, cell_index(x, y)) ? 2 : 1;
}

bool WsShadowLayerActive(int layer) {
  if (!layer_ok(layer)) return false;
  const WsShadowLayer& L = s_layers[layer];
  return L.mapped && (L.fold || L.map);
}

int32_t WsShadowWorldX(int layer) { return layer_ok(layer) ? s_layers[layer].worldX : 0; }
int32_t WsShadowWorldY(int layer) { return layer_ok(layer) ? s_layers[layer].worldY : 0; }
int32_t WsShadowScrollX(int layer) { return layer_ok(layer) ? s_layers[layer].scrollX : 0; }
int32_t WsShadowScrollY(int layer) { return layer_ok(layer) ? s_layers[layer].scrollY : 0; }
int32_t WsShadowPresentWorldY(int layer) {
  if (!layer_ok(layer)) return 0;
  // Map rows of a retained layer start at the top of the screen, so its vertical position is the
  // scroll, not the world position.
  return s_layers[layer].retain ? s_layers[layer].scrollY : s_layers[layer].worldY;
}

void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out) {
  if (!out) return;
  if (!layer_ok(layer)) {
    memset(out, 0, sizeof *out);
    return;
  }
  *out = s_marginStats[layer];
}

void WsShadowExtendEdges(int layer) { (void)layer; }
void WsShadowExtendSolidEdges(int layer) { (void)layer; }
void WsShadowContinueSeam(int layer) { (void)layer; }

}  // extern "C"
