// Tier-2 coverage capture: the on/off switch with its sources, the capture's
// identity (ROM, program module, digests), the per-run manifest and the
// append-only JSON Lines journal with their paths, the shared JSON header of
// both files, the instruction-cost table and the cost-only checkpoint.
//
// The mod runtime hands the coverage package's selection to the switch, the
// host command line hands it the launch override, and the game's registration
// its build default. The interpreter tier (tier2_coverage.cpp) writes the
// discovery rows and the full manifest through the journal and header here.
#pragma once
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while coverage capture is on.
extern uint8_t g_tier2_capture_active;

// ---- The switch -------------------------------------------------------------
// Resolution, lowest first: the build default or the mod selection (or, when
// given, the configured value); CORVANE_TIER2_CAPTURE (else CORVANE_TIER2) as a
// boolean; when that said nothing, CORVANE_TIER2_JOURNAL; the launch value.

void tier2_capture_set_default_enabled(bool on);
// Records whether the mod selection has coverage capture on (non-zero = on) and
// re-resolves the switch; answers whether capture is now on.
int tier2_capture_set_selection(int on);
// Whether the coverage-capture feature is offered to the launcher, and the
// configured and launch values (-1 = none); re-resolves the switch.
void tier2_capture_configure(int exposed, int config_value, int launch_value);
// 1 when capture is on (resolved on first use).
int tier2_capture_enabled(void);
// 1 when the coverage-capture feature is offered to the launcher.
int tier2_capture_exposed(void);
// Where the active setting came from: "default", "mod", "config",
// "environment", "journal environment" or "launch".
const char* tier2_capture_setting_source(void);

// ---- Identity -----------------------------------------------------------------
// Texts are cut to their sizes (64, 127, 64, 31) with backslash, double quote and
// control characters turned into '_'. Null texts count as empty; an empty module
// becomes "main". A new identity starts a new capture id, manifest and journal.
void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper);
const char* tier2_capture_set_build_digest(const char* text);
int tier2_capture_has_identity(void);

// ---- Hooks --------------------------------------------------------------------
typedef void (*Tier2CheckpointHook)(void);
typedef const char* (*Tier2EntryProbe)(uint32_t site, uint32_t target);
// Called while capture is still on, just before it switches off.
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook hook);
void tier2_capture_set_entry_probe(Tier2EntryProbe probe);
// The probe's text, or "exact_entry_unavailable" without one (or for a null answer).
const char* tier2_capture_entry_reason(uint32_t site, uint32_t target);

// ---- Paths and journal --------------------------------------------------------
enum { kTier2PathCapacity = 1024 };
// Resolve the paths when needed; empty when they could not be made.
const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);
// The open journal (opened for appending on first use), or null: capture off,
// no path, or a failure flagged since the paths were resolved.
FILE* tier2_capture_journal(const char* title);
void tier2_capture_flush(void);
void tier2_capture_close(void);
// Moves from over to (replacing it, synced to the disk): 1 on success.
int tier2_capture_replace(const char* from, const char* to);
// The shared header: an object left open after the identity member and its comma.
// discovery != 0 names the schema "discovery" (journal lines), else "coverage".
void tier2_capture_write_header(FILE* file, const char* title, int discovery);
uint64_t tier2_capture_next_sequence(void);
uint64_t tier2_capture_current_sequence(void);
int tier2_capture_journal_failed(void);
// Sets the failure flag (a write of the journal or a manifest went wrong).
void tier2_capture_mark_failed(void);
uint64_t tier2_capture_dropped_costs(void);
// The capture id of the resolved paths (empty before).
const char* tier2_capture_id(void);

// ---- Instruction costs --------------------------------------------------------
enum { kTier2CostRows = 0x20000, kTier2CostProbe = 32 };
// One interpreted main-CPU instruction: its PC, (m << 1) | x, e and cycles.
void tier2_capture_instruction(uint32_t target_pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
// The same for any processor: 0 the main CPU, 1 the SA-1.
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t target_pc, uint8_t mx, uint8_t emulation,
                                   uint32_t cycles);
// "dropped_cost_samples":N,"costs":[...], (ending with the comma).
void tier2_capture_write_costs(FILE* file);
// A manifest with only the costs, through "<manifest>.tmp" and a replace: 1 on
// success (and when capture is off), 0 on any failure (which is flagged).
int tier2_capture_write_cost_checkpoint(const char* title);
// Test view of the cost table: the row holding the key, or 0.
int tier2_capture_cost_lookup(uint8_t processor, uint32_t target_pc, uint8_t mx, uint8_t emulation,
                              uint64_t* out_count, uint64_t* out_cycles);

// ---- Discoveries ----------------------------------------------------------------
// One journal line for a discovery: outcome > 0 observed, 0 bail, < 0 pending.
// 1 when written (or capture is off), 0 when there is no journal or it failed.
int tier2_capture_append_discovery(const char* title, uint32_t site_pc24, uint32_t target_pc24, const char* entry_mx,
                                   const char* site_kind, int outcome, int frame);

// Tests: the file whose SHA-256 is the build digest (null = the running
// executable; the digest is computed again).
void tier2_capture_set_executable_for_tests(const char* path);
// Tests: forget the switch, identity, paths and costs (the journal is closed).
void tier2_capture_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
