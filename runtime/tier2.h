// Tier-2 coverage as the frame loop, the interpreter and the state dump reach
// it: the capture switch and cost table (tier2_capture.h), and the coverage
// manifests and journal rows built from the interpreter tier's discovery table.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "runtime/tier2_capture.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Tier2CovRow;

// Journal lines that failed to be written (reported in the next manifest).
extern uint64_t g_tier2_journal_failures;

// One journal line for a discovery row: 0 on success, non-zero after a write error.
int tier2_journal_row(const struct Tier2CovRow* row);
// The discovery objects, each on its own line after indent.
void tier2_emit_discoveries(FILE* file, const char* indent);
// The full manifest at path, through "<path>.tmp" and a replace.
void Tier2CoverageWriteManifest(const char* path, const char* title);
// The manifest at the capture's default path (capture on and an identity set).
void Tier2CoverageWriteDefaultManifest(const char* title);
// Once per frame, and every 16,384 interpreted instructions: flushes the journal
// each new second and rewrites the manifest every five seconds.
void Tier2CoverageTick(void);
// Writes a last manifest (when an identity is set) and forgets every discovery.
void Tier2CoverageReset(void);
// The "tier2_coverage" member of a JSON state dump.
void Tier2CoverageDumpJson(FILE* file);

// Tests: the tick's wall clock in seconds (null restores time()), and its stamps.
void tier2_coverage_set_clock_for_tests(int64_t (*now_seconds)(void));
void tier2_coverage_set_tick_stamps_for_tests(int64_t flushed, int64_t checkpointed);

#ifdef __cplusplus
}
#endif
