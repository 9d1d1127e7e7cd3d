// The account record, its worker jobs (browser sign-in, session, handle
// change, sign-out) and the secret file.
//
// One job runs at a time on a thread of its own. A job works on a copy of what
// it needs, taken when it starts, and hands every result over under the
// record's lock when it ends; the main thread reads the record only under that
// lock. Only the cancel flag is shared while a job runs.
#include "net/lobby/vorn_account.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/lobby/vorn_account_parts.h"
#include "net/lobby/vorn_util.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "platform/thread.h"

// Tests shorten the worker's waits with this (a weak reference, unresolved in
// the program): it gets the wait asked for and answers the one to make.
extern "C" __attribute__((weak)) int vorn_account_wait_override_ms(int requested_ms);

namespace {

using vorn_acct::http_post;
using vorn_acct::json_escape;
using vorn_acct::json_str;
using vorn_acct::LobbyAddress;

constexpr int kSessionBackoffMs[2] = {250, 750};
constexpr int kPollTries = 150;
constexpr int kPollSlices = 8;  // a 2 s wait between polls, in slices that notice a cancel
constexpr int kPollSliceMs = 250;
constexpr const char* kLegacySecretFile = "netplay_secret";

constexpr const char* kTextNoSignin = "This lobby server does not offer Discord sign-in.";
constexpr const char* kTextNoBrowser = "Could not launch a browser. Check your default browser setup, then press Retry.";
constexpr const char* kTextStartUnreachable = "Could not reach the lobby server to start the sign-in.";
constexpr const char* kTextExpired = "That sign-in expired before it finished. Press Retry to start a new one.";
constexpr const char* kTextLostContact = "Lost contact with the lobby server during sign-in. Press Retry.";
constexpr const char* kTextNotCompleted = "Discord sign-in did not complete. Press Retry.";
constexpr const char* kTextPollTimeout = "Discord did not answer in time. Press Retry.";
constexpr const char* kTextStillFinishing = "Still finishing the last sign-in attempt. Try again in a moment.";
constexpr const char* kTextSessionUnreachable =
    "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";
constexpr const char* kTextSignInFirst = "Sign in before changing your name.";
constexpr const char* kTextLobbyUnreachable = "Could not reach the lobby server.";
constexpr const char* kTextBadHandle = "That name can't be used. Please pick another one.";

enum JobKind { kJobSignIn = 1, kJobSession = 2, kJobHandle = 3, kJobSignOut = 4 };

struct VornAccount {
  std::mutex lock;
  LobbyAddress addr{"", vorn_acct::kDefaultPort, false};
  int state = VORN_ACCOUNT_NONE;
  int unavailable = 0;
  std::atomic<int> cancel{0};
  int busy = 0;
  char secret[96] = "";
  char session[1024] = "";
  char player_id[64] = "";
  char handle[64] = "";
  char username[64] = "";
  char error[192] = "";
  char code[128] = "";
  char new_handle[64] = "";
  int job = 0;
  std::thread thread;  // the worker of the last job
  int initialised = 0;
  int session_started = 0;
};

// Never destroyed: a worker still running at exit must not find it gone.
VornAccount& g() {
  static VornAccount* account = new VornAccount();
  return *account;
}

char g_secret_path[512];  // under g().lock

template <size_t N>
void put(char (&dst)[N], const char* src) {
  snprintf(dst, N, "%s", src ? src : "");
}

// What a job needs, copied when it starts.
struct JobInput {
  int kind = 0;
  LobbyAddress addr{};
  char secret[96] = "";
  char player_id[64] = "";
  char new_handle[64] = "";
  char secret_file[512] = "";
};

// What a job found, handed to the record when it ends; unset parts stay.
struct JobResult {
  bool has_state = false;
  int state = 0;
  bool has_error = false;
  char error[192] = "";
  bool has_unavailable = false;
  int unavailable = 0;
  bool has_identity = false;  // player id and secret
  char player_id[64] = "";
  char secret[96] = "";
  bool has_session = false;
  char session[1024] = "";
  bool has_handle = false;
  char handle[64] = "";
  bool has_username = false;
  char username[64] = "";
  bool has_code = false;
  char code[128] = "";

  void set_state(int s) {
    has_state = true;
    state = s;
  }
  void fail(const char* text) {
    has_error = true;
    put(error, text);
    set_state(VORN_ACCOUNT_ERROR);
  }
  void identity(const char* pid, const char* sec) {
    has_identity = true;
    put(player_id, pid);
    put(secret, sec);
  }
  void profile(const char* answer) {  // session, handle and user name of an answer
    has_session = has_handle = has_username = true;
    json_str(answer, "session", session, sizeof session);
    json_str(answer, "handle", handle, sizeof handle);
    json_str(answer, "discord_username", username, sizeof username);
  }
};

void secret_file_path(char (&out)[512]) { put(out, g_secret_path[0] ? g_secret_path : kLegacySecretFile); }

bool cancelled() { return g().cancel.load(std::memory_order_acquire) != 0; }

void account_sleep(int ms) {
  if (vorn_account_wait_override_ms) ms = vorn_account_wait_override_ms(ms);
  if (ms > 0) plat_sleep_us((uint64_t)ms * 1000u);
}

// Writes the secret file, readable by the current user only. The record's copy
// is the caller's to make.
bool secret_store(const char* path, const char* player_id, const char* secret) {
  char line[96 + 64 + 2];
  int n = snprintf(line, sizeof line, "%s %s\n", player_id, secret);
  // A profile folder not made yet would cost the player the sign-in at every start.
  const char* slash = strrchr(path, '/');
  if (slash && slash != path) {
    char folder[512];
    snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
    plat_mkdirs(folder);
  }
  if (n > 0 && plat_write_file_durable_private(path, line, (size_t)n)) return true;
  fprintf(stderr, "vorn_account: could not store the sign-in in %s\n", path);
  return false;
}

// The session proof: HMAC-SHA256 of the nonce keyed by the lower-case hex
// SHA-256 of the secret.
void make_proof(const char* secret, const char* nonce, char out[65]) {
  uint8_t digest[32];
  vorn_sha256_compute(secret, strlen(secret), digest);
  char key[65];
  digest_to_hex(digest, sizeof digest, key);
  hmac_sha256_hex(key, nonce, out);
}

// The nonce of a fresh challenge for the player: the status of the request,
// with nonce filled (possibly empty) on 200.
int challenge(const JobInput& in, size_t capacity, char (&nonce)[128]) {
  char pid[128];
  json_escape(in.player_id, pid, 127);
  char body[256];
  snprintf(body, sizeof body, "{\"player_id\":\"%s\"}", pid);
  char answer[2048];
  int status = http_post(in.addr, "/auth/challenge", body, answer, capacity < sizeof answer ? capacity : sizeof answer);
  nonce[0] = 0;
  if (status == 200) json_str(answer, "nonce", nonce, sizeof nonce);
  return status;
}

// The body proving the secret for a nonce: player id, nonce and proof, with
// extra members (already JSON) after them.
void proof_body(const JobInput& in, const char* nonce, const char* extra, char* out, size_t cap) {
  char pid[128], esc_nonce[256], proof[65];
  json_escape(in.player_id, pid, 127);
  json_escape(nonce, esc_nonce, 255);
  make_proof(in.secret, nonce, proof);
  snprintf(out, cap, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\"%s}", pid, esc_nonce, proof, extra);
}

bool secret_rejected(int status) { return status == 401 || status == 403 || status == 404; }

void sign_in_job(const JobInput& in, JobResult& r) {
  char answer[2048];
  int status = http_post(in.addr, "/auth/discord/start", "{}", answer, sizeof answer);
  if (status == 503) {
    r.has_unavailable = true;
    r.unavailable = 1;
    r.fail(kTextNoSignin);
    return;
  }
  char url[1024];
  if (status != 200 || !json_str(answer, "url", url, sizeof url) || !json_str(answer, "code", r.code, sizeof r.code)) {
    r.fail(kTextStartUnreachable);
    return;
  }
  r.has_code = true;
  r.has_unavailable = true;
  r.unavailable = 0;
  if (!vorn_open_url(url)) {
    r.fail(kTextNoBrowser);
    return;
  }
  char code[160], body[192];
  json_escape(r.code, code, 159);
  snprintf(body, sizeof body, "{\"code\":\"%s\"}", code);
  for (int poll = 0; poll < kPollTries && !cancelled(); ++poll) {
    char reply[vorn_acct::kResponseMax + 1];
    status = http_post(in.addr, "/auth/discord/poll", body, reply, sizeof reply);
    if (status == 202) {
      for (int i = 0; i < kPollSlices && poll + 1 < kPollTries; ++i) {
        if (!cancelled()) account_sleep(kPollSliceMs);
      }
      continue;
    }
    if (status == 200) {
      r.profile(reply);
      char pid[64], secret[96];
      if (json_str(reply, "netplay_secret", secret, sizeof secret) && json_str(reply, "player_id", pid, sizeof pid)) {
        secret_store(in.secret_file, pid, secret);
        r.identity(pid, secret);
      }
      r.set_state(VORN_ACCOUNT_SIGNED_IN);
      return;
    }
    // The answer's length only: a body can carry the secret itself.
    fprintf(stderr, "vorn_account: poll ended with HTTP %d (%zu-byte answer)\n", status, strlen(reply));
    if (status == 403 && strstr(reply, "expired")) {
      r.fail(kTextExpired);
    } else if (status < 0) {
      r.fail(kTextLostContact);
    } else {
      r.fail(kTextNotCompleted);
    }
    return;
  }
  if (!cancelled()) r.fail(kTextPollTimeout);
}

// The server no longer knows the secret: forget it everywhere.
void give_up(const JobInput& in, JobResult& r) {
  plat_remove_file(in.secret_file);
  r.identity("", "");
  r.has_session = true;
  r.session[0] = 0;
  r.set_state(VORN_ACCOUNT_NONE);
}

void session_job(const JobInput& in, JobResult& r) {
  if (!in.secret[0] || !in.player_id[0]) {
    r.has_session = true;
    r.set_state(VORN_ACCOUNT_NONE);
    return;
  }
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      if (cancelled()) return;
      account_sleep(kSessionBackoffMs[attempt - 2]);
      if (cancelled()) return;
    }
    char nonce[128];
    int status = challenge(in, 2048, nonce);
    if (status == vorn_acct::kTlsRefused) break;  // a refused certificate does not mend itself in a second
    if (secret_rejected(status)) {
      give_up(in, r);
      return;
    }
    if (status != 200 || !nonce[0]) continue;
    char body[512], answer[vorn_acct::kResponseMax + 1];
    proof_body(in, nonce, "", body, sizeof body);
    status = http_post(in.addr, "/auth/session", body, answer, sizeof answer);
    if (status == 200) {
      r.profile(answer);
      if (r.session[0]) {
        r.set_state(VORN_ACCOUNT_SIGNED_IN);
        return;
      }
      continue;
    }
    if (status == vorn_acct::kTlsRefused) break;
    if (secret_rejected(status)) {
      give_up(in, r);
      return;
    }
  }
  r.has_session = true;
  r.session[0] = 0;
  r.fail(kTextSessionUnreachable);
}

void handle_job(const JobInput& in, JobResult& r) {
  r.has_error = true;  // the state stays as it is, whatever happens
  if (!in.secret[0] || !in.player_id[0]) {
    put(r.error, kTextSignInFirst);
    return;
  }
  char nonce[128];
  if (challenge(in, 1024, nonce) != 200 || !nonce[0]) {
    put(r.error, kTextLobbyUnreachable);
    return;
  }
  char handle[160], extra[192], body[512], answer[1024];
  json_escape(in.new_handle, handle, 159);
  snprintf(extra, sizeof extra, ",\"handle\":\"%s\"", handle);
  proof_body(in, nonce, extra, body, sizeof body);
  if (http_post(in.addr, "/auth/handle", body, answer, sizeof answer) != 200) {
    put(r.error, kTextBadHandle);
    return;
  }
  r.has_handle = json_str(answer, "handle", r.handle, sizeof r.handle) != 0;
}

void sign_out_job(const JobInput& in, JobResult& r) {
  if (in.secret[0] && in.player_id[0]) {
    char nonce[128];
    if (challenge(in, 512, nonce) == 200 && nonce[0]) {
      char body[512], answer[512];
      proof_body(in, nonce, "", body, sizeof body);
      http_post(in.addr, "/auth/secret/revoke", body, answer, sizeof answer);
    }
  }
  plat_remove_file(in.secret_file);
  r.identity("", "");
  r.has_session = r.has_handle = r.has_username = true;
  r.set_state(VORN_ACCOUNT_NONE);
}

void publish(const JobResult& r) {
  VornAccount& a = g();
  std::lock_guard<std::mutex> hold(a.lock);
  if (r.has_state) a.state = r.state;
  if (r.has_error) put(a.error, r.error);
  if (r.has_unavailable) a.unavailable = r.unavailable;
  if (r.has_identity) {
    put(a.player_id, r.player_id);
    put(a.secret, r.secret);
  }
  if (r.has_session) put(a.session, r.session);
  if (r.has_handle) put(a.handle, r.handle);
  if (r.has_username) put(a.username, r.username);
  if (r.has_code) put(a.code, r.code);
  a.job = 0;
  a.busy = 0;
}

void auth_worker(JobInput in) {
  plat_thread_set_name("vorn_account");
  JobResult r;
  switch (in.kind) {
    case kJobSignIn:
      sign_in_job(in, r);
      break;
    case kJobSession:
      session_job(in, r);
      break;
    case kJobHandle:
      handle_job(in, r);
      break;
    case kJobSignOut:
      sign_out_job(in, r);
      break;
  }
  publish(r);
}

// Starts a job unless one runs; prepare changes the record under the same lock
// first. 0 started, -1 refused or no thread.
int start_job(int kind, const std::function<void(VornAccount&)>& prepare = {}) {
  VornAccount& a = g();
  JobInput in;
  std::thread last;
  int state_before;
  {
    std::lock_guard<std::mutex> hold(a.lock);
    if (a.busy) return -1;
    state_before = a.state;
    if (prepare) prepare(a);
    a.busy = 1;
    a.job = kind;
    in.kind = kind;
    in.addr = a.addr;
    put(in.secret, a.secret);
    put(in.player_id, a.player_id);
    put(in.new_handle, a.new_handle);
    secret_file_path(in.secret_file);
    last = std::move(a.thread);
  }
  if (last.joinable()) last.join();  // it ended when it cleared busy
  std::thread worker;
  try {
    worker = std::thread(auth_worker, in);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> hold(a.lock);
    a.busy = 0;
    a.job = 0;
    a.state = state_before;
    return -1;
  }
  std::lock_guard<std::mutex> hold(a.lock);
  a.thread = std::move(worker);
  return 0;
}

bool is_busy() {
  std::lock_guard<std::mutex> hold(g().lock);
  return g().busy != 0;
}

// Waits up to tries x step_ms for the running job to end; true when none runs.
bool wait_idle(int tries, int step_ms) {
  for (int i = 0; i < tries && is_busy(); ++i) plat_sleep_us((uint64_t)step_ms * 1000u);
  return !is_busy();
}

// The secret file, read once: the proper path, else a file an earlier build
// left in the working directory, which then moves to the proper path.
void read_secret() {
  char path[512];
  bool path_set;
  {
    std::lock_guard<std::mutex> hold(g().lock);
    secret_file_path(path);
    path_set = g_secret_path[0] != 0;
  }
  uint8_t text[168];
  size_t got = 0;
  bool legacy = false;
  if (!plat_read_file_head(path, text, 167, &got)) {
    got = 0;
    legacy = path_set && plat_read_file_head(kLegacySecretFile, text, 167, &got);
    if (!legacy) got = 0;
  }
  char pid[64], secret[96];
  vorn_acct::parse_secret_line((const char*)text, got, pid, secret);
  if (secret[0]) {
    if (legacy) {
      if (secret_store(path, pid, secret)) plat_remove_file(kLegacySecretFile);
    } else if (plat_file_is_private(path) == 0) {
      secret_store(path, pid, secret);  // others could read it: narrow it to the user
    }
  }
  std::lock_guard<std::mutex> hold(g().lock);
  g().state = VORN_ACCOUNT_NONE;
  put(g().player_id, pid);
  put(g().secret, secret);
  g().initialised = 1;
}

template <size_t N>
const char* read_text(char (&out)[N], const char (&field)[N]) {
  std::lock_guard<std::mutex> hold(g().lock);
  memcpy(out, field, N);
  return out;
}

}  // namespace

extern "C" {

void vorn_account_set_secret_path(const char* path) {
  std::lock_guard<std::mutex> hold(g().lock);
  put(g_secret_path, path);
}

void vorn_account_init(const char* lobby_url) {
  LobbyAddress addr;
  vorn_acct::parse_lobby_url(lobby_url, &addr);
  bool first;
  {
    std::lock_guard<std::mutex> hold(g().lock);
    g().addr = addr;
    first = !g().initialised;
  }
  if (first) read_secret();
}

void vorn_account_pump(void) {
  VornAccount& a = g();
  {
    std::lock_guard<std::mutex> hold(a.lock);
    if (!a.initialised || a.busy || a.session_started || !a.secret[0] || !a.player_id[0]) return;
  }
  start_job(kJobSession, [](VornAccount& acc) {
    acc.session_started = 1;
    acc.state = VORN_ACCOUNT_WORKING;
  });
}

int vorn_account_available(void) {
  std::lock_guard<std::mutex> hold(g().lock);
  return g().unavailable ? 0 : 1;
}

int vorn_account_login_begin(void) {
  VornAccount& a = g();
  if (is_busy()) {
    a.cancel.store(1, std::memory_order_release);
    if (!wait_idle(40, 50)) {
      std::lock_guard<std::mutex> hold(a.lock);
      put(a.error, kTextStillFinishing);
      return -1;
    }
  }
  return start_job(kJobSignIn, [](VornAccount& acc) {
    acc.cancel.store(0, std::memory_order_release);
    acc.error[0] = 0;
    acc.state = VORN_ACCOUNT_WORKING;
  });
}

int vorn_account_state(void) {
  std::lock_guard<std::mutex> hold(g().lock);
  return g().state;
}

const char* vorn_account_handle(void) {
  thread_local char out[64];
  return read_text(out, g().handle);
}

const char* vorn_account_username(void) {
  thread_local char out[64];
  return read_text(out, g().username);
}

const char* vorn_account_error(void) {
  thread_local char out[192];
  return read_text(out, g().error);
}

const char* vorn_account_session(void) {
  thread_local char out[1024];
  return read_text(out, g().session);
}

int vorn_account_sign_out(void) { return start_job(kJobSignOut); }

int vorn_account_set_handle(const char* handle) {
  if (!handle || !*handle) return -1;
  if (start_job(kJobHandle, [handle](VornAccount& acc) {
        put(acc.new_handle, handle);
        acc.error[0] = 0;
      }) != 0) {
    return -1;
  }
  if (!wait_idle(400, 10)) return -1;  // still running: no success to report yet
  std::lock_guard<std::mutex> hold(g().lock);
  return g().error[0] ? -1 : 0;
}

void vorn_account_shutdown(void) {
  VornAccount& a = g();
  a.cancel.store(1, std::memory_order_release);
  std::thread last;
  {
    std::lock_guard<std::mutex> hold(a.lock);
    last = std::move(a.thread);
  }
  if (last.joinable()) last.join();
  std::lock_guard<std::mutex> hold(a.lock);
  a.addr = LobbyAddress{"", vorn_acct::kDefaultPort, false};
  a.state = VORN_ACCOUNT_NONE;
  a.unavailable = 0;
  a.busy = 0;
  a.job = 0;
  a.secret[0] = a.session[0] = a.player_id[0] = a.handle[0] = a.username[0] = 0;
  a.error[0] = a.code[0] = a.new_handle[0] = 0;
  a.initialised = 0;
  a.session_started = 0;
  g_secret_path[0] = 0;
  a.cancel.store(0, std::memory_order_release);
}

}  // extern "C"
